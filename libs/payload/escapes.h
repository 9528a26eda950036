// How a message shows each character of a text it names: as it is, or escaped, and how. The
// launcher's quoted form (debug_form) and the packer's plain one (printable) both ask here.
#pragma once

#include <string_view>

namespace payload {

// The forms a text takes inside a message. `quoted`: between double quotes, where a
// backslash and the quotes are escaped too, and so is every character that prints nothing
// of its own yet changes how the line reads; `quoted_keeping_single_quotes` leaves single
// quotes as they are (file names). `plain`: the text as it stands, with only the controls
// that break the line or drive a terminal escaped.
enum class TextForm : unsigned char { quoted, quoted_keeping_single_quotes, plain };

enum class Escape : unsigned char {
  none,      // shown as it is
  named,     // a backslash, then a letter or the character itself: \\ \" \' \t \n \r \0
  numbered,  // its number, in the form's notation: \u{..} quoted, \xNN plain (a byte)
};

// C0 controls and DEL: they end a line or steer a terminal.
constexpr bool is_control(char32_t cp) { return cp < 0x20 || cp == 0x7F; }

// Characters that print nothing of their own yet change how the rest of a line reads
// (C1 controls, soft hyphen, zero-width and joiner characters, bidirectional controls, the
// byte order mark, interlinear annotation marks) or that break the line.
constexpr bool is_hidden(char32_t cp) {
  return is_control(cp) || (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || cp == 0x061C || cp == 0x180E ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
         cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// The code point of the well-formed UTF-8 sequence `sequence`, for a text read as UTF-8 bytes.
constexpr char32_t code_point_of(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead;
  char32_t cp = lead & (0x7F >> sequence.size());
  for (const char c : sequence.substr(1)) cp = (cp << 6) | (static_cast<unsigned char>(c) & 0x3F);
  return cp;
}

// How `form` shows the code point `cp`, or, when `valid` is false, a unit or byte that is no
// character (an unpaired surrogate, a byte outside a well-formed UTF-8 sequence): numbered.
constexpr Escape escape_of(char32_t cp, bool valid, TextForm form) {
  if (!valid) return Escape::numbered;
  if (form == TextForm::plain) return is_control(cp) ? Escape::numbered : Escape::none;
  switch (cp) {
    case U'\\':
    case U'"':
    case U'\t':
    case U'\n':
    case U'\r':
    case U'\0':
      return Escape::named;
    case U'\'':
      return form == TextForm::quoted ? Escape::named : Escape::none;
    default:
      return is_hidden(cp) ? Escape::numbered : Escape::none;
  }
}

}  // namespace payload
