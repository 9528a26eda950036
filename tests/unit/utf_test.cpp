/*
 * Checks the conversions between UTF-8 and UTF-16 on valid text and on ill-formed input. The lossy
 * forms put U+FFFD where the input is broken, while the strict utf16_to_utf8 gives no result at
 * all.
 */
#include "payload/utf.h"

#include <gtest/gtest.h>

using namespace payload;

namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
  // One replacement covers the longest start of a valid sequence: E2 82 before z gives one. In E0
  // 80 AF the 80 cannot follow E0, so each of the three bytes gets its own.
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"ascii", "plain .\\name", "plain .\\name"},
      {"valid 2/3/4-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + fffd + "z"},
      {"two continuations", "\x80\xBF", fffd + fffd},
      {"truncated 2-byte", "\xC3z", fffd + "z"},
      {"truncated 3-byte", "\xE2\x82z", fffd + "z"},
      {"truncated 4-byte", "\xF0\x9F\x98z", fffd + "z"},
      {"truncated at end", "a\xF0\x9F", "a" + fffd},
      {"overlong 2-byte", "\xC0\xAF", fffd + fffd},
      {"overlong 3-byte", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"overlong 4-byte", "\xF0\x80\x80\xAF", fffd + fffd + fffd + fffd},
      {"surrogate in UTF-8", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"F5 lead", "\xF5\x80", fffd + fffd},
      {"FF byte", "\xFF", fffd},
      {"U+10FFFF itself", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(as_bytes(c.in)), c.out) << c.what;
}

TEST(Utf16, ConvertsPairsAndRejectsUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"a\u00e9\u20ac\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  const std::u16string lone_high = {u'a', char16_t(0xD800), u'b'};
  const std::u16string lone_low = {char16_t(0xDC00)};
  // A low surrogate followed by a high one is no pair, so the lossy form below replaces both.
  const std::u16string reversed = {char16_t(0xDC00), char16_t(0xD800)};
  EXPECT_FALSE(utf16_to_utf8(lone_high));
  EXPECT_FALSE(utf16_to_utf8(lone_low));
  EXPECT_FALSE(utf16_to_utf8(reversed));
  EXPECT_EQ(utf16_to_utf8_lossy(lone_high), "a" + fffd + "b");
  EXPECT_EQ(utf16_to_utf8_lossy(reversed), fffd + fffd);
  EXPECT_EQ(utf8_to_utf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00e9\U0001F600");
  // This direction replaces a bad byte instead of failing.
  EXPECT_EQ(utf8_to_utf16("a\xFF"), u"a\uFFFD");
}

}  // namespace
