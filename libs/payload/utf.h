// Conversions between UTF-8 and UTF-16 text, as the launcher needs them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace payload {
inline std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Appends the UTF-8 form of one code point (not a surrogate).
void append_utf8(std::string& out, char32_t cp);

// Never fails: well-formed UTF-8 passes unchanged, each maximal ill-formed subpart
// becomes U+FFFD.
std::string lossy_utf8(std::span<const unsigned char> bytes);

// Nothing when the text holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// An unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// Input is expected to be well-formed; ill-formed parts become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace payload
