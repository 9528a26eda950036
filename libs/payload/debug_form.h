// The debug form of a text: how the launcher quotes a value inside a message so that
// every unit of it is visible and nothing in it can end or forge a line.
#pragma once

#include <string>
#include <string_view>

namespace payload {
// The text between double quotes, as UTF-8, each character as escape_of shows it in the
// quoted form. A backslash, double quote and single quote
// get a backslash before them; tab, line feed, carriage return and NUL become \t \n \r \0;
// other control characters, the invisible format characters that reorder or hide text,
// the line and paragraph separators and every unpaired surrogate become "\u{" + the code
// point in lower-case hexadecimal + "}".
// File names in messages keep their single quotes as they are (SingleQuotes::kept).
enum class SingleQuotes { escaped, kept };
std::string debug_form(std::u16string_view text, SingleQuotes quotes = SingleQuotes::escaped);

}  // namespace payload
