/*
 * Compares the MD5 taken while decoding with the digest the entry states and, when they differ,
 * builds the message naming the entry and both digests.
 */
#include "launcher/content_check.h"

#include <string_view>

#include "payload/ascii.h"
#include "payload/debug_form.h"
#include "payload/md5.h"
#include "payload/utf.h"

namespace launcher {
using namespace payload;

namespace {

// Empty text passes, so an empty digest is shown as nothing.
bool is_hex_text(std::string_view text) {
  for (const char c : text) {
    const char lower = ascii_lower(c);
    if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> content_digest_mismatch(const PayloadEntry& entry, const DecodedContent& content) {
  const std::string actual = to_hex(content.md5);
  const std::string stated = lossy_utf8(entry.digest);
  bool same = stated.size() == actual.size();
  // The length test comes first, so stated[i] stays in range; only the stated side is folded,
  // which relies on to_hex writing lower case.
  for (std::size_t i = 0; same && i < actual.size(); ++i) same = ascii_lower(stated[i]) == actual[i];
  if (same) return std::nullopt;
  // A digest that is not plain hexadecimal is quoted, so that nothing in it can forge a line.
  const std::string shown = is_hex_text(stated) ? stated : debug_form(utf8_to_utf16(stated));
  return "payload entry " + debug_form(utf8_to_utf16(entry.name)) +
         " is damaged: its content has the digest " + actual + ", the image says " + shown;
}

}  // namespace launcher
