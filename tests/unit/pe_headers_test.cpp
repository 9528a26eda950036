#include "payload/pe_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pe_builder.h"

using namespace payload;

namespace {

// Where the data directories begin in the optional header of each kind.
std::uint32_t directories(PeKind kind) { return directories_offset(kind == PeKind::pe32); }

// The headers of a small executable of `kind`: 16 data directories, the resource one set,
// and the section ".rsrc", then `more` (PE32+ only), whose table entries end the bytes.
Bytes headers(PeKind kind, const std::vector<PeSectionLayout>& more = {}) {
  PeLayout layout{.machine = static_cast<std::uint16_t>(kind == PeKind::pe32_plus ? 0x8664 : 0x14C),
                  .characteristics = 0x2022,
                  .pe32 = kind == PeKind::pe32,
                  .subsystem = 2,
                  .size_of_image = 0x2000,
                  .size_of_headers = 0x400,
                  .directories = {{resource_data_directory, {0x1000, 0x80}}},
                  .sections = {{".rsrc", 0x80, 0x1000, 0x200, 0x400, 0x40000040}}};
  layout.sections.insert(layout.sections.end(), more.begin(), more.end());
  layout.size = section_table_end(layout);
  return pe_file(layout);
}

// A table entry of 0x80 bytes at `va`, for headers() of PE32+.
PeSectionLayout section_at(const char* name, std::uint32_t va) {
  return {name, 0x80, va, 0x200, 0x600, 0x40000040};
}

TEST(PeHeaders, ReadsPe32AndPe32Plus) {
  const struct {
    PeKind kind;
    std::uint16_t magic, machine;
  } cases[] = {{PeKind::pe32, pe32_magic, 0x14C}, {PeKind::pe32_plus, pe32_plus_magic, 0x8664}};
  for (const auto& c : cases) {
    const Expected<PeHeaders> read = read_pe_headers(headers(c.kind));
    ASSERT_TRUE(read) << c.magic << ": " << read.error().message;
    EXPECT_EQ(read->kind, c.kind);
    EXPECT_EQ(read->optional_magic, c.magic);
    EXPECT_EQ(read->machine, c.machine);
    EXPECT_EQ(read->file_characteristics, 0x2022);
    EXPECT_EQ(read->subsystem, 2);
    EXPECT_EQ(read->size_of_headers, 0x400u);
    EXPECT_EQ(read->data_directories_offset, opt + directories(c.kind));
    ASSERT_EQ(read->data_directories.size(), 16u);
    EXPECT_EQ(read->data_directories[resource_data_directory].rva, 0x1000u);
    EXPECT_EQ(read->data_directories[resource_data_directory].size, 0x80u);
    // The entry after the resource one must be empty, which shows that the directories are read at
    // the right stride.
    EXPECT_EQ(read->data_directories[resource_data_directory + 1].rva, 0u);
    EXPECT_EQ(read->section_table_offset, opt + directories(c.kind) + 16 * 8);
    ASSERT_EQ(read->sections.size(), 1u);
    EXPECT_EQ(read->sections[0].name, ".rsrc");
    EXPECT_EQ(read->sections[0].raw_offset, 0x400u);
  }
}

// Every field lies before the end of the section table, so each shorter cut loses one.
TEST(PeHeaders, RefusesHeadersCutShortAnywhere) {
  for (const PeKind kind : {PeKind::pe32, PeKind::pe32_plus}) {
    const Bytes whole = headers(kind);
    // Stops one byte short of the full size, since the whole headers are valid. Size 0 covers
    // empty input.
    for (std::size_t size = 0; size < whole.size(); ++size) {
      EXPECT_FALSE(read_pe_headers({whole.data(), size})) << size;
    }
  }
}

TEST(PeHeaders, RefusesWhatItCannotRead) {
  const auto with = [](PeKind kind, auto change) {
    Bytes b = headers(kind);
    change(b);
    return b;
  };
  const struct {
    const char* what;
    Bytes bytes;
    PeChecks checks;
    const char* error;
  } cases[] = {
      {"bad magic", with(PeKind::pe32, [](Bytes& b) { put16(b, opt, 0x107); }), PeChecks::layout,
       "the optional header is neither PE32 nor PE32+"},
      {"PE32 where PE32+ only", headers(PeKind::pe32), PeChecks::launcher, "not a 64-bit (PE32+) image"},
      {"PE32 header too short for PE32+", with(PeKind::pe32, [](Bytes& b) { put16(b, nt + 20, 100); }),
       PeChecks::launcher, "the optional header is cut short"},
      {"PE32+ without its directories", with(PeKind::pe32_plus, [](Bytes& b) { put16(b, nt + 20, 100); }),
       PeChecks::layout, "the optional header is cut short"},
      {"PE32 without its directories", with(PeKind::pe32, [](Bytes& b) { put16(b, nt + 20, 95); }),
       PeChecks::layout, "the optional header is cut short"},
      {"no signature", with(PeKind::pe32, [](Bytes& b) { b[nt + 1] = 'X'; }), PeChecks::layout,
       "no PE signature"},
  };
  // The length is judged before the kind: a PE32 header of 100 bytes has its own 96 but not the
  // 112 a launcher needs, so it is called cut short, while a full one is refused for not being
  // 64-bit. The 95 is one byte below what PE32 needs.
  for (const auto& c : cases) {
    const Expected<PeHeaders> read = read_pe_headers(c.bytes, c.checks);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().message, c.error) << c.what;
  }
}

// Any program is read for its layout; only a launcher must also be fit to be written and loaded.
TEST(PeHeaders, OnlyALauncherMustBeAlignedAndInsideItsImage) {
  const auto with = [](auto change, const std::vector<PeSectionLayout>& more = {}) {
    Bytes b = headers(PeKind::pe32_plus, more);
    change(b);
    return b;
  };
  const struct {
    const char* what;
    Bytes bytes;
    const char* launcher_error;
  } cases[] = {
      {"no alignments", with([](Bytes& b) { put32(b, opt + 32, 0), put32(b, opt + 36, 0); }),
       "the alignments are not powers of two"},
      {"file alignment above the sections'", with([](Bytes& b) { put32(b, opt + 36, 0x2000); }),
       "the alignments are not powers of two"},
      {"table beyond the headers' size", with([](Bytes& b) { put32(b, opt + 60, 0x100); }),
       "the section table is cut short"},
      {"section beyond the image", with([](Bytes& b) { put32(b, opt + 56, 0x1000); }),
       "section 1 lies beyond the image's size"},
      {"section over the headers", with([](Bytes& b) { put32(b, opt + 240 + 12, 0x800); }),
       "section 1 begins before the end of the headers or of the one before it"},
      {"section over the one before", with([](Bytes&) {}, {section_at(".vsetup", 0x1040)}),
       "section 2 begins before the end of the headers or of the one before it"},
      {"section before the one before",
       with(
           [](Bytes& b) {
             put32(b, opt + 56, 0x4000);
             put32(b, opt + 240 + 12, 0x2000);
           },
           {section_at(".vsetup", 0x1000)}),
       "section 2 begins before the end of the headers or of the one before it"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(read_pe_headers(c.bytes)) << c.what;
    const Expected<PeHeaders> read = read_pe_headers(c.bytes, PeChecks::launcher);
    ASSERT_FALSE(read) << c.what;
    EXPECT_TRUE(read.error().message.starts_with(c.launcher_error)) << c.what << ": " << read.error().message;
  }
  EXPECT_TRUE(read_pe_headers(headers(PeKind::pe32_plus), PeChecks::launcher));
  Bytes next =
      headers(PeKind::pe32_plus, {section_at(".vsetup", 0x2000)});  // where the first one's page ends
  put32(next, opt + 56, 0x3000);
  EXPECT_TRUE(read_pe_headers(next, PeChecks::launcher));
}

// The launcher reads a section the packer wrote only when it is the one of its name and all
// its bytes are the read-only data the packer made.
TEST(PeHeaders, PackedSectionIsTheOneOfItsNameReadOnlyAndWhole) {
  const PeSection good{".vsetup", 0x10, 0x3000, 0x200, 0x600, section_initialized_data | section_read};
  const auto headers_with = [&](std::vector<PeSection> sections) {
    PeHeaders h;
    h.sections = {{".text", 0x100, 0x1000, 0x200, 0x200, 0x60000020}};
    h.sections.insert(h.sections.end(), sections.begin(), sections.end());
    return h;
  };
  const auto changed = [&](auto change) {
    PeSection s = good;
    change(s);
    return s;
  };
  const PeHeaders none = headers_with({});
  const Expected<const PeSection*> absent = packed_section(none, ".vsetup");
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, nullptr);
  const PeHeaders one = headers_with({good});
  const Expected<const PeSection*> found = packed_section(one, ".vsetup");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, &one.sections[1]);
  EXPECT_TRUE(packed_section(one, ".payload"));

  const struct {
    const char* what;
    std::vector<PeSection> sections;
    const char* error;
  } cases[] = {
      {"two of the name",
       {good, changed([](PeSection& s) { s.virtual_address = 0x4000; })},
       "the launcher is damaged: its .vsetup section is not the only one of its name"},
      {"more than its raw data",
       {changed([](PeSection& s) { s.virtual_size = 0x201; })},
       "the launcher is damaged: its .vsetup section claims more bytes than it holds"},
      {"writable",
       {changed([](PeSection& s) { s.characteristics |= section_write; })},
       "the launcher is damaged: its .vsetup section is writable or executable"},
      {"executable",
       {changed([](PeSection& s) { s.characteristics |= section_execute; })},
       "the launcher is damaged: its .vsetup section is writable or executable"},
  };
  for (const auto& c : cases) {
    const Expected<const PeSection*> read = packed_section(headers_with(c.sections), ".vsetup");
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().message, c.error) << c.what;
  }
}

// The count in the header is trusted only as far as the optional header holds directories.
TEST(PeHeaders, DataDirectoriesAreTheCountedOnesTheHeaderHolds) {
  const struct {
    std::uint32_t count;
    std::size_t read;
  } cases[] = {{0, 0}, {3, 3}, {16, 16}, {17, 16}, {0xFFFFFFFF, 16}};
  for (const PeKind kind : {PeKind::pe32, PeKind::pe32_plus}) {
    for (const auto& c : cases) {
      Bytes b = headers(kind);
      // The optional header has room for 128 / 8 = 16 directories. A count of 17 would take the
      // start of the section table for a directory, and 0xFFFFFFFF times 8 no longer fits in 32
      // bits; both must end at 16.
      put32(b, opt + directories(kind) - 4, c.count);
      const Expected<PeHeaders> read = read_pe_headers(b);
      ASSERT_TRUE(read) << c.count;
      EXPECT_EQ(read->data_directories.size(), c.read) << c.count;
    }
  }
}

}  // namespace
