// Reading a launcher's headers and adding sections to it, on a small hand-made PE32+ file.
#include "pack/pe_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "payload/pe_headers.h"
#include "pe_builder.h"

using namespace payload;
using namespace pack;

namespace {

TEST(PeImage, AppendedSectionsFollowTheLastAndTheHeadersAgree) {
  Expected<PeImage> loaded = load_pe_image(small_pe());
  ASSERT_TRUE(loaded) << loaded.error().message;
  PeImage& image = *loaded;

  const Expected<PeSection> resources = append_section(image, ".rsrc", 0x40000040, 0x123);
  ASSERT_TRUE(resources) << resources.error().message;
  EXPECT_EQ(resources->virtual_address, 0x3000u);
  EXPECT_EQ(resources->raw_offset, 0x800u);
  EXPECT_EQ(resources->raw_size, 0x200u);
  EXPECT_TRUE(set_data_directory(image, 2, 0x3000, 0x123));
  const Expected<PeSection> payload = append_section(image, ".payload", payload_section_characteristics, 0);
  ASSERT_TRUE(payload) << payload.error().message;
  EXPECT_EQ(payload->virtual_address, 0x4000u);
  EXPECT_EQ(payload->raw_offset, 0xA00u);
  ASSERT_TRUE(resize_last_section(image, 0x2001));  // known only once written

  const Bytes headers = finished_headers(image);
  ASSERT_EQ(headers.size(), 0x200u);
  EXPECT_EQ(load_le32(&headers[opt + 56]), 0x7000u);                   // SizeOfImage
  EXPECT_EQ(load_le32(&headers[opt + 8]), 0x200u + 0x200u + 0x2200u);  // SizeOfInitializedData
  EXPECT_EQ(load_le32(&headers[opt + 64]), 0u);                        // CheckSum, written last
  EXPECT_EQ(load_le32(&headers[opt + 112 + 16]), 0x3000u);             // the resource directory
  EXPECT_EQ(load_le32(&headers[opt + 112 + 20]), 0x123u);
  EXPECT_EQ(file_size(image), 0xA00u + 0x2200u);
  EXPECT_EQ(stub_body(image).size(), 0x600u);

  const Expected<PeHeaders> read = read_pe_headers(headers);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->sections.size(), 4u);
  const PeSection* found = find_section(*read, payload_section_name);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, ".payload");  // all 8 bytes, no NUL
  EXPECT_EQ(found->virtual_size, 0x2001u);
  EXPECT_EQ(found->raw_size, 0x2200u);
  EXPECT_EQ(found->raw_offset, 0xA00u);
  EXPECT_EQ(found->characteristics, 0x40000040u);
  EXPECT_EQ(find_section(*read, ".rsrc")->virtual_size, 0x123u);
  EXPECT_EQ(find_section(*read, ".nothing"), nullptr);
}

TEST(PeImage, RefusesWhatCannotBeExtended) {
  const auto with = [](auto change) {
    Bytes b = small_pe();
    change(b);
    return b;
  };
  const struct {
    const char* what;
    Bytes file;
    const char* error;
  } cases[] = {
      {"not MZ", with([](Bytes& b) { b[0] = 'X'; }), "no DOS header"},
      {"no PE signature", with([](Bytes& b) { b[nt] = 'N'; }), "no PE signature"},
      {"signature beyond the file", with([](Bytes& b) { store_le32(&b[0x3C], 0xFFFFFFF0); }),
       "no PE signature"},
      {"32-bit", with([](Bytes& b) { store_le16(&b[opt], 0x10B); }), "not a 64-bit (PE32+) image"},
      {"optional header cut", with([](Bytes& b) { store_le16(&b[nt + 20], 100); }),
       "the optional header is cut short"},
      {"odd alignment", with([](Bytes& b) { store_le32(&b[opt + 36], 0x300); }),
       "the alignments are not powers of two"},
      {"table past the headers", with([](Bytes& b) { store_le16(&b[nt + 6], 9); }),
       "the section table is cut short"},
      {"section past the image", with([](Bytes& b) { store_le32(&b[opt + 56], 0x2000); }),
       "section 2 lies beyond"},
      {"overlay", with([](Bytes& b) { b.push_back(0); }), "it has data after its last section"},
      {"cut short", with([](Bytes& b) { b.pop_back(); }), "section .data is cut short"},
      {"symbol table", with([](Bytes& b) { store_le32(&b[nt + 12], 0x700); }), "it has a symbol table"},
      {"signed", with([](Bytes& b) { store_le32(&b[opt + 112 + 36], 0x10); }), "it is signed"},
  };
  for (const auto& c : cases) {
    const Expected<PeImage> loaded = load_pe_image(c.file);
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_TRUE(loaded.error().message.starts_with(c.error)) << c.what << ": " << loaded.error().message;
  }
}

TEST(PeImage, RefusesSectionsThatDoNotFit) {
  PeImage image = *load_pe_image(small_pe());
  EXPECT_EQ(append_section(image, ".toolong9", 0, 1).error().message, "a section name has at most 8 bytes");
  EXPECT_TRUE(
      append_section(image, ".big", 0, 0xFFFFFFFF).error().message.starts_with("the launcher would take"));
  EXPECT_EQ(image.headers.sections.size(), 2u);  // a refused section leaves nothing behind
  EXPECT_EQ(resize_last_section(image, 1).error().message, "no section has been appended");
  ASSERT_TRUE(append_section(image, ".a", 0, 1));
  EXPECT_TRUE(resize_last_section(image, std::uint64_t{5} << 30)
                  .error()
                  .message.starts_with("the launcher would take"));
  EXPECT_EQ(set_data_directory(image, 16, 0, 0).error().message, "the header has no data directory 16");

  // The table starts at 0x148, so headers of 0x200 bytes hold four section headers.
  ASSERT_TRUE(append_section(image, ".s", 0, 1));
  EXPECT_EQ(append_section(image, ".s", 0, 1).error().message, "no room in the headers for another section");
}

// Windows starts no image of 2 GiB or more in memory; the payload section's size is
// rounded up to the section alignment (0x1000) after the stub's 0x3000 bytes.
TEST(PeImage, RefusesAnImageWindowsWouldNotStartAndNotesOneNearIt) {
  constexpr std::uint64_t limit = std::uint64_t{1} << 31, near = limit - (std::uint64_t{1} << 28);
  const struct {
    std::uint64_t payload;
    std::uint64_t size_of_image;  // 0: refused
    bool noted;
  } cases[] = {
      {near - 0x3000 - 0x1000, near - 0x1000, false},
      {near - 0x3000 - 0xFFF, near, true},
      {near - 0x3000, near, true},
      {limit - 0x3000 - 0x1000, limit - 0x1000, true},
      {limit - 0x3000 - 0xFFF, 0, false},  // one byte into the last page reaches the limit
      {limit - 0x3000, 0, false},
      {limit, 0, false},
  };
  for (const auto& c : cases) {
    PeImage image = *load_pe_image(small_pe());
    const Expected<PeSection> payload = append_section(image, ".payload", payload_section_characteristics, 0);
    ASSERT_TRUE(payload);
    const Expected<void> resized = resize_last_section(image, c.payload);
    if (!c.size_of_image) {
      ASSERT_FALSE(resized) << c.payload;
      const std::string& message = resized.error().message;
      EXPECT_NE(message.find("would take " + std::to_string(0x3000 + (c.payload + 0xFFF) / 0x1000 * 0x1000) +
                             " bytes"),
                std::string::npos)
          << message;
      EXPECT_NE(message.find("Windows starts no program of 2 GiB (2147483648 bytes) or more"),
                std::string::npos);
      EXPECT_NE(message.find("leave large data out of the package"), std::string::npos);
      EXPECT_EQ(image.headers.sections.back().virtual_size, 0u);  // the refused size is not taken
      continue;
    }
    ASSERT_TRUE(resized) << c.payload << ": " << resized.error().message;
    EXPECT_EQ(size_of_image(image.headers), c.size_of_image) << c.payload;
    EXPECT_EQ(load_le32(finished_headers(image).data() + opt + 56), c.size_of_image);
    EXPECT_TRUE(size_of_image_fault(c.size_of_image));
    const std::string note = size_of_image_note(c.size_of_image);
    EXPECT_EQ(!note.empty(), c.noted) << c.payload << ": " << note;
    if (c.noted) {
      EXPECT_NE(note.find(std::to_string(c.size_of_image) + " bytes"), std::string::npos) << note;
    }
  }
  EXPECT_FALSE(size_of_image_fault(limit));
  EXPECT_EQ(size_of_image_note(limit), "");  // refused, not noted
}

TEST(PeImage, HeadersCutAtAnyLengthAreRefusedWithoutReadingBeyond) {
  const Bytes whole = small_pe();
  for (std::size_t size = 0; size < table + 80; ++size) {
    // A separate vector of just this length, so that a read past the cut leaves the vector instead
    // of finding the rest of the headers.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(read_pe_headers(cut)) << size;
  }
  // The end of the two section headers is enough; the padding up to 0x200 is not needed.
  EXPECT_TRUE(read_pe_headers({whole.data(), table + 80}));
}

TEST(PeChecksum, MatchesTheWordByWordSumInPiecesOfAnySize) {
  // The fixed seed gives the same bytes in every run, and the odd length leaves a last byte
  // without a partner.
  std::mt19937 random(7);
  Bytes data(100003);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  const std::vector<Bytes> cases = {
      {},   {0}, {0, 0, 0, 0}, {0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, {1, 0, 0xFE, 0xFF}, Bytes(64, 0xFF),
      data,
  };
  for (const Bytes& bytes : cases) {
    PeChecksum whole;
    whole.add(bytes);
    EXPECT_EQ(whole.finish(), reference_checksum(bytes)) << bytes.size();
    // The sum is over 16-bit words, so odd pieces split words between calls and the unpaired byte
    // has to be carried over.
    for (std::size_t piece : {1u, 3u, 8u, 13u, 4096u}) {
      PeChecksum pieces;
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        pieces.add({bytes.data() + at, std::min(piece, bytes.size() - at)});
      }
      // finish() is asked again for every piece size, so it must not change its own result.
      EXPECT_EQ(pieces.finish(), whole.finish()) << bytes.size() << " in pieces of " << piece;
    }
  }
}

}  // namespace
