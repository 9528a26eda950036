/*
 * Converts text between UTF-8 and UTF-16. Towards UTF-16, lossy_utf8 first replaces whatever
 * sequence_length finds ill-formed, and utf8_to_utf16 then decodes the result without checks of
 * its own. Towards UTF-8, convert_utf16 joins surrogate pairs and hands code points to
 * append_utf8; its two callers differ only in what an unpaired surrogate does.
 */
#include "payload/utf.h"

namespace payload {
namespace {

constexpr char replacement[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence that starts at bytes[i], or 0 together with the
// length of the maximal ill-formed subpart in `bad`.
std::size_t sequence_length(std::span<const unsigned char> bytes, std::size_t i, std::size_t& bad) {
  const unsigned char lead = bytes[i];
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    // The narrowed ranges keep out what the lead byte alone would let through: overlong forms
    // after E0 and F0, surrogates after ED, and values above U+10FFFF after F4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A continuation byte, C0, C1 or anything from F5 up cannot start a sequence.
    bad = 1;
    return 0;
  }
  std::size_t n = 1;
  for (; n < need; ++n) {
    if (i + n >= bytes.size()) break;
    const unsigned char c = bytes[i + n];
    const unsigned char lo = n == 1 ? low : 0x80;
    const unsigned char hi = n == 1 ? high : 0xBF;
    if (c < lo || c > hi) break;
  }
  if (n == need) return need;
  // At least 1, so the caller always moves on. For E2 82 41 it is 2: one replacement stands for E2
  // 82, and 41 is read afresh. For ED A0 80 it is 1, and each of the three bytes gets its own
  // replacement.
  bad = n;
  return 0;
}

}  // namespace

// Picks the shortest form by range, without checking `cp`: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// Appends the UTF-8 form of `text`; returns false at the first unpaired surrogate
// unless `lossy`, which writes U+FFFD for it instead.
bool convert_utf16(std::u16string_view text, std::string& out, bool lossy) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The second
      // half is consumed here, hence the extra step of `i`.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // `out` keeps what was appended so far; utf16_to_utf8 discards it.
      if (!lossy) return false;
      out += replacement;
    } else {
      append_utf8(out, unit);
    }
  }
  return true;
}

}  // namespace

std::string lossy_utf8(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case in names and paths.
    std::size_t start = i;
    while (i < bytes.size() && bytes[i] < 0x80) ++i;
    out.append(reinterpret_cast<const char*>(bytes.data() + start), i - start);
    if (i == bytes.size()) break;
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, i, bad);
    if (n) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
      i += n;
    } else {
      out += replacement;
      i += bad;
    }
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  if (!convert_utf16(text, out, false)) return std::nullopt;
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  convert_utf16(text, out, true);
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  // The decoding below depends on this step: it reads continuation bytes without a bounds check
  // and tells the sequence lengths apart by the lead byte alone, which holds only for well-formed
  // text.
  const std::string clean = lossy_utf8(as_bytes(text));
  std::u16string out;
  out.reserve(clean.size());
  const auto* s = reinterpret_cast<const unsigned char*>(clean.data());
  for (std::size_t i = 0; i < clean.size();) {
    char32_t cp;
    if (s[i] < 0x80) {
      cp = s[i++];
    } else if (s[i] < 0xE0) {
      cp = ((s[i] & 0x1F) << 6) | (s[i + 1] & 0x3F);
      i += 2;
    } else if (s[i] < 0xF0) {
      cp = ((s[i] & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      i += 3;
    } else {
      cp = ((s[i] & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      i += 4;
    }
    if (cp >= 0x10000) {
      // The reverse of the joining in convert_utf16: U+1F600 leaves 0xF600, whose upper bits 0x3D
      // give D83D and whose lower ten, 0x200, give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace payload
