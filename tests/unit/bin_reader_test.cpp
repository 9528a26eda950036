/*
 * Checks how an image is read into entries and a launch target, and how a damaged one is reported.
 * Images are assembled in memory field by field: the magic, then for each entry a four-byte
 * big-endian name length, the name, a data length, the data and a 32-byte digest, then the magic
 * again and the target as the rest. Offsets and messages are compared exactly, so a change to the
 * layout or to a bounds check shows up as a different number.
 */
#include "payload/bin_reader.h"

#include <gtest/gtest.h>

#include "image_builder.h"

using namespace payload;

namespace {

const std::string digest_a(32, 'a');

std::string text(ByteView v) { return std::string(v.begin(), v.end()); }

TEST(BinReader, WorkedExampleOfTheFormat) {
  const std::string name1 = ".\\a\\b.txt";    // 9 bytes
  const std::string name2 = ".\\dir\\c.bin";  // 11 bytes
  const std::string name2b = name2 + "x";     // 12 bytes
  ImageBuilder b;
  b.magic()
      .entry(name1, std::string(20, 'D'), digest_a)
      .entry(name2b, std::string(9, 'E'), std::string(32, 'b'));
  b.magic().raw(".\\vantoria.exe");
  // The sum is 8 for the magic, 4 + 9 + 4 + 20 + 32 = 69 for the first entry, 4 + 12 + 4 + 9 + 32
  // = 61 for the second, 8 for the closing magic and 14 for the target.
  ASSERT_EQ(b.bytes.size(), 160u);
  ASSERT_EQ(name1.size(), 9u);

  // The entries view b.bytes, so the builder has to outlive the reader and stay unchanged while
  // they are used.
  const BinReader r = parsed(b.bytes);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].name, name1);
  EXPECT_EQ(r.entries[0].data.size(), 20u);
  // Data starts after the magic (8), the name length (4), the name (9) and the data length (4),
  // which makes 25; the digest follows the 20 data bytes at 45.
  EXPECT_EQ(r.entries[0].data.data(), b.bytes.data() + 25);  // a view, not a copy
  EXPECT_EQ(r.entries[0].digest.data(), b.bytes.data() + 45);
  EXPECT_EQ(r.entries[1].name, name2b);
  EXPECT_EQ(r.entries[1].data.size(), 9u);
  // The second entry starts at 45 + 32 = 77, and 4 + 12 + 4 bytes later its data begins at 97.
  EXPECT_EQ(r.entries[1].data.data(), b.bytes.data() + 97);
  EXPECT_EQ(text(r.entries[1].digest), std::string(32, 'b'));
  EXPECT_EQ(r.launch_target, ".\\vantoria.exe");
}

TEST(BinReader, ImagesWithoutEntries) {
  ImageBuilder empty;
  empty.magic().magic();
  const BinReader r = parsed(empty.bytes);
  EXPECT_TRUE(r.entries.empty());
  EXPECT_EQ(r.launch_target, "");

  ImageBuilder with_target;
  with_target.magic().magic().raw(".\\run.exe");
  EXPECT_EQ(parsed(with_target.bytes).launch_target, ".\\run.exe");
}

// The magic appears as a name, inside data, four times over as a digest and twice in the target. A
// reader that searched for the closing word, rather than following the lengths, would end the list
// too early.
TEST(BinReader, TheWordInsideFieldsChangesNothing) {
  ImageBuilder b;
  // Odd name length puts the next length field at an odd offset.
  b.magic().entry("vantoria", "xvantoriax", "vantoriavantoriavantoriavantoria");
  b.entry("a", "", std::string(32, 'F'));  // empty data, upper-case digest: accepted as is
  b.entry("", "z", "not hex at all, but 32 bytes!!!!");
  b.magic().raw("vantoria.exe vantoria");
  const BinReader r = parsed(b.bytes);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].name, "vantoria");
  EXPECT_EQ(text(r.entries[0].data), "xvantoriax");
  EXPECT_EQ(r.entries[1].data.size(), 0u);
  EXPECT_EQ(text(r.entries[1].digest), std::string(32, 'F'));
  EXPECT_EQ(r.entries[2].name, "");
  EXPECT_EQ(r.launch_target, "vantoria.exe vantoria");
}

// Names and digests are equal, so the data sizes 1 and 2 are what tells the entries apart and
// proves their order.
TEST(BinReader, RepeatedNamesAreKeptInOrder) {
  ImageBuilder b;
  b.magic().entry("same", "1", digest_a).entry("same", "22", digest_a).magic();
  const BinReader r = parsed(b.bytes);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].data.size(), 1u);
  EXPECT_EQ(r.entries[1].data.size(), 2u);
}

TEST(BinReader, IllFormedNamesAndTargetAreReplaced) {
  ImageBuilder b;
  // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
  // Neither FF nor C0 can occur in valid UTF-8; each becomes U+FFFD (EF BF BD) while the text
  // around it stays.
  b.magic()
      .entry(
          "a\xFF"
          "b",
          "", digest_a)
      .magic()
      .raw("run\xC0.exe");
  const BinReader r = parsed(b.bytes);
  EXPECT_EQ(r.entries[0].name,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(r.launch_target, "run\xEF\xBF\xBD.exe");
}

TEST(BinReader, MalformedImagesEndWithTheirMessage) {
  auto image = [](auto build) {
    ImageBuilder b;
    build(b);
    return b.bytes;
  };
  // A name that ends exactly at the image's end, or 1 to 3 bytes before it.
  for (int spare = 0; spare <= 3; ++spare) {
    // The name ends at 8 + 4 + 5 = 17, and the data length after it needs four bytes. With 0 to 3
    // spare bytes the first one missing is at the image's size, hence the same number twice in the
    // message.
    const auto bytes =
        image([&](ImageBuilder& b) { b.magic().be32(5).raw("abcde").raw(std::string(spare, 'x')); });
    EXPECT_EQ(fatal_message_of(bytes), "index out of bounds: the len is " + std::to_string(bytes.size()) +
                                           " but the index is " + std::to_string(bytes.size()));
  }
  // The numbers follow from the layout. A name length of 0xFFFFFFFF ends at 12 + 4294967295 =
  // 4294967307, a sum that would wrap to 11 in 32 bits and pass a bounds check. Data of 100 bytes
  // starting at 17 ends, digest included, at 17 + 100 + 32 = 149.
  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
    std::string message;
  } cases[] = {
      {"upper-case magic", image([](ImageBuilder& b) { b.raw("VANTORIA").magic(); }),
       "bin file is not valid!"},
      {"ill-formed magic", image([](ImageBuilder& b) { b.raw("\xFF\xFEvantor").magic(); }),
       "bin file is not valid!"},
      {"empty image", {}, "bin file is not valid!"},
      {"short magic", image([](ImageBuilder& b) { b.raw("vant"); }), "bin file is not valid!"},
      {"name one past the end", image([](ImageBuilder& b) { b.magic().be32(6).raw("abcde"); }),
       "range end index 18 out of range for slice of length 17"},
      {"huge name length", image([](ImageBuilder& b) { b.magic().be32(0xFFFFFFFF).raw("abcd"); }),
       "range end index 4294967307 out of range for slice of length 16"},
      {"no terminator", image([](ImageBuilder& b) { b.magic(); }),
       "payload image ends without its terminator at offset 8 of 8"},
      {"cut terminator", image([](ImageBuilder& b) { b.magic().entry("n", "d", digest_a).raw("vantor"); }),
       "payload image ends without its terminator at offset 50 of 56"},
      {"data past the end", image([](ImageBuilder& b) { b.magic().be32(1).raw("n").be32(100).raw("short"); }),
       "payload entry at offset 8 runs past the end of the image: its data and digest end at 149, the image "
       "at 22"},
      {"digest cut short",
       image([](ImageBuilder& b) { b.magic().be32(1).raw("n").be32(1).raw("d").raw(std::string(31, 'a')); }),
       "payload entry at offset 8 runs past the end of the image: its data and digest end at 50, the image "
       "at 49"},
  };
  for (const auto& c : cases) EXPECT_EQ(fatal_message_of(c.bytes), c.message) << c.what;
}

}  // namespace
