#include "payload/debug_form.h"

#include "payload/escapes.h"
#include "payload/utf.h"

namespace payload {
namespace {

void append_escaped(std::string& out, char32_t cp) {
  static constexpr char digits[] = "0123456789abcdef";
  char hex[8];
  int n = 0;
  do {
    hex[n++] = digits[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += hex[--n];
  out += '}';
}

// The letter after the backslash of a named escape; the others are the character itself.
constexpr char escape_name(char32_t cp) {
  switch (cp) {
    case U'\t':
      return 't';
    case U'\n':
      return 'n';
    case U'\r':
      return 'r';
    case U'\0':
      return '0';
    default:
      return static_cast<char>(cp);
  }
}

}  // namespace

std::string debug_form(std::u16string_view text, SingleQuotes quotes) {
  std::string out;
  out.reserve(text.size() + 2);
  const TextForm form =
      quotes == SingleQuotes::kept ? TextForm::quoted_keeping_single_quotes : TextForm::quoted;
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    bool valid = true;  // false for an unpaired surrogate
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      valid = false;
    }
    switch (escape_of(cp, valid, form)) {
      case Escape::none:
        append_utf8(out, cp);
        break;
      case Escape::named:
        out += '\\';
        out += escape_name(cp);
        break;
      case Escape::numbered:
        append_escaped(out, cp);
        break;
    }
  }
  out += '"';
  return out;
}

}  // namespace payload
