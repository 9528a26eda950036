#include "payload/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using namespace payload;

namespace {

using Bytes = std::vector<unsigned char>;

// Every byte differs and half have their high bit set, so a swapped, shifted, truncated or
// sign-extended byte shows in the value.
constexpr std::array<unsigned char, 8> pattern = {0x81, 0x02, 0xF3, 0x04, 0x75, 0xE6, 0x07, 0xC8};

// One width in one byte order, through each of the header's ways of reaching it.
struct Field {
  const char* name;
  std::size_t size;
  std::uint64_t value;  // of the first `size` bytes of `pattern`
  std::uint64_t (*load)(const unsigned char*);
  void (*store)(unsigned char*, std::uint64_t);
  void (*append)(Bytes&, std::uint64_t);
  void (*append_text)(std::string&, std::uint64_t);
  std::uint64_t (*read)(ByteCursor&);
};

// clang-format off
#define FIELD(order, bits, value)                                                                         \
  Field{#order #bits, bits / 8, value,                                                                    \
        [](const unsigned char* p) -> std::uint64_t { return load_##order##bits(p); },                    \
        [](unsigned char* p, std::uint64_t v) { store_##order##bits(p, static_cast<std::uint##bits##_t>(v)); }, \
        [](Bytes& out, std::uint64_t v) { append_##order##bits(out, static_cast<std::uint##bits##_t>(v)); }, \
        [](std::string& out, std::uint64_t v) { append_##order##bits(out, static_cast<std::uint##bits##_t>(v)); }, \
        [](ByteCursor& in) -> std::uint64_t { return in.order##bits(); }}
// clang-format on

const Field fields[] = {
    FIELD(be, 16, 0x8102), FIELD(be, 32, 0x8102F304), FIELD(be, 64, 0x8102F30475E607C8),
    FIELD(le, 16, 0x0281), FIELD(le, 32, 0x04F30281), FIELD(le, 64, 0xC807E67504F30281),
};

TEST(ByteOrder, EachWidthInEachOrderLoadsStoresAndAppends) {
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    const Bytes expected(pattern.begin(), pattern.begin() + f.size);
    EXPECT_EQ(f.load(pattern.data()), f.value);
    // Fields of a file lie at any offset.
    Bytes odd(1 + f.size);
    std::copy(expected.begin(), expected.end(), odd.begin() + 1);
    EXPECT_EQ(f.load(odd.data() + 1), f.value);

    // A store writes its bytes and no other.
    Bytes stored(f.size + 2, 0xEE);
    f.store(stored.data() + 1, f.value);
    Bytes around = expected;
    around.insert(around.begin(), 0xEE);
    around.push_back(0xEE);
    EXPECT_EQ(stored, around);

    Bytes appended = {0xAA};
    f.append(appended, f.value);
    Bytes after = {0xAA};
    after.insert(after.end(), expected.begin(), expected.end());
    EXPECT_EQ(appended, after);
    std::string text = "x";
    f.append_text(text, f.value);
    EXPECT_EQ(text, "x" + std::string(expected.begin(), expected.end()));

    ByteCursor in(pattern);
    EXPECT_EQ(f.read(in), f.value);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.offset(), f.size);
  }
}

TEST(ByteCursor, ReadsFieldsInTurnUpToTheLastByte) {
  const Bytes bytes = {0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 'a', 'b', 'c', 0x05, 0x04};
  ByteCursor in(bytes);
  EXPECT_EQ(in.be16(), 1u);
  EXPECT_EQ(in.le32(), 2u);
  const std::span<const unsigned char> text = in.take(3);
  EXPECT_EQ(text.data(), bytes.data() + 6);  // a view of the bytes, not a copy
  EXPECT_EQ(text.size(), 3u);
  EXPECT_EQ(in.left(), 2u);
  EXPECT_EQ(in.le16(), 0x0405u);
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.left(), 0u);
  EXPECT_TRUE(in.take(0).empty());
  EXPECT_TRUE(in.ok());  // taking nothing at the end is no fault

  ByteCursor later(bytes, 9);
  EXPECT_EQ(later.be16(), 0x0504u);
  EXPECT_TRUE(later.ok());
}

TEST(ByteCursor, AReadPastTheEndFailsAndSoDoesEveryLaterOne) {
  const Bytes bytes = {1, 2, 3, 4, 5, 6, 7};
  struct Case {
    const char* what;
    std::uint64_t start;
    std::uint64_t (*overrun)(ByteCursor&);  // the read that runs past the end
  } cases[] = {
      {"a 64-bit field one byte short", 0, [](ByteCursor& in) { return in.le64(); }},
      {"a 32-bit field three bytes from the end", 4, [](ByteCursor& in) { return std::uint64_t{in.be32()}; }},
      {"a 16-bit field one byte from the end", 6, [](ByteCursor& in) { return std::uint64_t{in.be16()}; }},
      {"a span one byte too long", 2, [](ByteCursor& in) { return std::uint64_t{in.take(6).size()}; }},
      {"a span whose end wraps around", 1,
       [](ByteCursor& in) { return std::uint64_t{in.take(~std::uint64_t{0}).size()}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteCursor in(bytes, c.start);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(c.overrun(in), 0u);
    EXPECT_FALSE(in.ok());
    EXPECT_EQ(in.offset(), c.start);  // nothing was consumed
    // Reads that would fit on their own fail as well, so one check after a run of fields
    // covers them all.
    ASSERT_GE(in.left(), 1u);
    EXPECT_TRUE(in.take(1).empty());
    EXPECT_EQ(in.be16(), 0u);
    EXPECT_FALSE(in.ok());
  }
}

TEST(ByteCursor, AStartBeyondTheEndIsAFailedCursor) {
  const Bytes bytes = {1, 2, 3};
  ByteCursor at_end(bytes, 3);
  EXPECT_TRUE(at_end.ok());
  EXPECT_EQ(at_end.left(), 0u);

  for (const std::uint64_t start : {std::uint64_t{4}, ~std::uint64_t{0}}) {
    ByteCursor beyond(bytes, start);
    EXPECT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.left(), 0u);
    EXPECT_TRUE(beyond.take(0).empty());
    EXPECT_FALSE(beyond.ok());
  }
  ByteCursor empty{std::span<const unsigned char>{}};
  EXPECT_EQ(empty.le16(), 0u);
  EXPECT_FALSE(empty.ok());
}

}  // namespace
