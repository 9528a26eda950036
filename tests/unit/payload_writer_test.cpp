// The writer and the reader must agree on every byte: what one writes, the other reads back.
#include "payload/payload_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_builder.h"
#include "payload/bin_reader.h"
#include "payload/payload_format.h"

using namespace payload;

namespace {

std::vector<unsigned char> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(PayloadWriter, WhatItWritesTheReaderReadsBack) {
  // A digest is carried as text of exactly digest_size characters, so a repeated letter will do
  // here.
  const std::string hex(digest_size, 'e');
  const std::string magic(payload_magic);
  const struct {
    const char* what;
    std::vector<PackedEntry> entries;
    std::string target;
  } cases[] = {
      {"no entries, no target", {}, ""},
      {"empty name and empty data", {{"", {}, hex}}, ".\\a.exe"},
      {"one entry", {{".\\a.exe", bytes_of("stream"), hex}}, ".\\a.exe"},
      {"the magic inside every field",
       {{".\\" + magic, bytes_of(magic + magic), magic + std::string(digest_size - magic.size(), '0')}},
       ".\\" + magic + ".exe"},
      {"repeated names, odd lengths",
       {{".\\x", bytes_of("abc"), hex}, {".\\x", bytes_of("defgh"), std::string(digest_size, '1')}},
       ".\\x"},
  };
  // The case with the magic in its fields shows that the reader goes by the stored lengths and
  // does not search for the magic. Its digest is the magic padded with zeros, which needs a magic
  // no longer than digest_size. Repeated names must come back as two entries in their order, not
  // merged.
  for (const auto& c : cases) {
    const std::vector<unsigned char> image = build_payload_image(c.entries, c.target);
    const BinReader reader = parsed(image);
    ASSERT_EQ(reader.entries.size(), c.entries.size()) << c.what;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const PayloadEntry& read = reader.entries[i];
      EXPECT_EQ(read.name, c.entries[i].name) << c.what;
      EXPECT_EQ(std::vector<unsigned char>(read.data.begin(), read.data.end()), c.entries[i].data) << c.what;
      EXPECT_EQ(std::string(read.digest.begin(), read.digest.end()), c.entries[i].digest) << c.what;
    }
    EXPECT_EQ(reader.launch_target, c.target) << c.what;
  }
}

// The writer's bytes against a layout written out by hand, so that both halves cannot drift
// together.
TEST(PayloadWriter, LaysOutTheFieldsBigEndianAndBackToBack) {
  const std::string hex(digest_size, 'f');
  ImageBuilder expected;
  // The magic stands before the entries and once more after them, and the launch target follows as
  // bare text that closes the image.
  expected.magic().entry(".\\ab", "xyz", hex).magic().raw(".\\ab");
  EXPECT_EQ(build_payload_image(std::vector<PackedEntry>{{".\\ab", bytes_of("xyz"), hex}}, ".\\ab"),
            expected.bytes);
  // An entry starts with the length of its name, then that of its data, four bytes each: 0x102
  // becomes 00 00 01 02. The expected strings are given their size because a leading NUL would
  // otherwise end the literal at once.
  EXPECT_EQ(entry_start(std::string(0x102, 'n'), 0x01020304).substr(0, 4), std::string("\0\0\x01\x02", 4));
  // With an empty name nothing follows the two lengths, so the result is exactly eight bytes.
  EXPECT_EQ(entry_start("", 0x01020304), std::string("\0\0\0\0\x01\x02\x03\x04", 8));
}

}  // namespace
