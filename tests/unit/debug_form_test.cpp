#include "payload/debug_form.h"

#include <gtest/gtest.h>

using namespace payload;

namespace {

const char16_t lone_high = 0xD800;
const char16_t lone_low = 0xDC00;

TEST(DebugForm, QuotesAndEscapes) {
  const struct {
    const char* what;
    std::u16string text;
    std::string form;
  } cases[] = {
      // clang-format off
      {"empty", u"", "\"\""},
      {"plain with blanks", u"C:\\a b", "\"C:\\\\a b\""},
      {"quotes", u"\"it's\"", "\"\\\"it\\'s\\\"\""},
      {"named controls", std::u16string(u"\t\n\r\0", 4), "\"\\t\\n\\r\\0\""},
      {"other controls", u"\x01\x1f\x7f\u0085\u009f", "\"\\u{1}\\u{1f}\\u{7f}\\u{85}\\u{9f}\""},
      {"hidden format characters", u"a\u202eb\u200bc\ufeff\u2028\u2066",
       "\"a\\u{202e}b\\u{200b}c\\u{feff}\\u{2028}\\u{2066}\""},
      {"edges of the hidden ranges", u"\u00ad\u061c\u180e\u200f\u2060\u206f\ufff9\ufffb",
       "\"\\u{ad}\\u{61c}\\u{180e}\\u{200f}\\u{2060}\\u{206f}\\u{fff9}\\u{fffb}\""},
      {"their neighbours kept", u"\u00a0\u200a\u2010\u2027\u202f\ufffc",
       "\"\xC2\xA0\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xAF\xEF\xBF\xBC\""},
      {"lone surrogates", std::u16string{lone_high, u'x', 0xDFFF}, "\"\\u{d800}x\\u{dfff}\""},
      {"reversed pair", std::u16string{lone_low, lone_high}, "\"\\u{dc00}\\u{d800}\""},
      {"high surrogate at the end", std::u16string{u'a', 0xDBFF}, "\"a\\u{dbff}\""},
      {"printable non-ASCII kept", u"\u00e9\u20ac\U0001F600\u3000",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE3\x80\x80\""},
      // clang-format on
  };
  for (const auto& c : cases) EXPECT_EQ(debug_form(c.text), c.form) << c.what;
  // File names keep their single quotes; the rest is escaped as above.
  EXPECT_EQ(debug_form(u"Bob's \"x\".exe", SingleQuotes::kept), "\"Bob's \\\"x\\\".exe\"");
}

}  // namespace
