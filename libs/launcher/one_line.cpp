/*
 * Both functions build their result in one left-to-right pass over the text.
 */
#include "launcher/one_line.h"

namespace launcher {
namespace {

bool is_break(char c) { return c == '\r' || c == '\n'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || is_break(c); }

}  // namespace

std::string one_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!is_blank(text[i])) {
      line += text[i++];
      continue;
    }
    std::size_t end = i;
    bool has_break = false;
    while (end < text.size() && is_blank(text[end])) has_break |= is_break(text[end++]);
    // A run at either end is dropped; inside, "a \r\n b" becomes "a b", while blanks without a
    // break are kept as they are.
    if (i > 0 && end < text.size()) {
      if (has_break) {
        line += ' ';
      } else {
        line.append(text.substr(i, end - i));
      }
    }
    i = end;
  }
  return line;
}

std::string with_subject(std::string_view text, std::string_view subject) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A following digit makes it another insert, so "%10" is copied unchanged. The subject is not
    // rescanned.
    if (text.substr(i, 2) == "%1" && (i + 2 == text.size() || text[i + 2] < '0' || text[i + 2] > '9')) {
      out += subject;
      i += 2;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace launcher
