/*
 * Converts the launcher's settings to the bytes of their section and back. parse_settings walks
 * the section in order (head, name, flags, filler) and tests each length against the bytes left
 * before taking a view of them. It finishes with check_install_name, which settings_bytes does not
 * call, so whoever writes settings has to check the name first.
 */
#include "payload/launcher_settings.h"

#include <algorithm>

#include "payload/debug_form.h"
#include "payload/utf.h"
#include "payload/windows_names.h"

namespace payload {

namespace {

// Keeps only the low 16 bits, so a name of 65541 bytes would be recorded as 5. A name that passed
// check_install_name has at most 100 UTF-16 units, hence at most 300 bytes.
void put_be16(std::vector<unsigned char>& out, std::size_t value) {
  out.push_back(static_cast<unsigned char>(value >> 8));
  out.push_back(static_cast<unsigned char>(value));
}

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

constexpr std::size_t settings_head_size = 8;

}  // namespace

Expected<void> check_install_name(std::string_view name) {
  const std::u16string wide = utf8_to_utf16(name);
  const std::string shown = debug_form(wide);
  // If the lossy conversion changes the name, it held bytes that are not UTF-8.
  if (lossy_utf8(as_bytes(name)) != name) return failure("the install name " + shown + " is not valid UTF-8");
  if (name.find('/') != std::string_view::npos) {
    return failure("the install name " + shown + " holds \"/\", which Windows reads as a folder separator");
  }
  if (const std::optional<std::string> fault = windows_name_fault(name)) {
    return failure("the install name " + shown + " is not a folder name Windows can hold: " + *fault);
  }
  if (wide.size() > longest_install_name) {
    return failure("the install name " + shown + " is " + std::to_string(wide.size()) +
                   " UTF-16 units long; at most " + std::to_string(longest_install_name) + " are allowed");
  }
  return {};
}

std::vector<unsigned char> settings_bytes(const LauncherSettings& settings) {
  std::vector<unsigned char> out(settings_magic.begin(), settings_magic.end());
  put_be16(out, settings.fast_start ? settings_version_with_flags : settings_version);
  put_be16(out, settings.install_name.size());
  out.insert(out.end(), settings.install_name.begin(), settings.install_name.end());
  // The two halves together form the 32-bit big-endian field that parse_settings reads: 00 00 00
  // 01.
  if (settings.fast_start) {
    put_be16(out, 0);
    put_be16(out, fast_start_flag);
  }
  return out;
}

Expected<LauncherSettings> parse_settings(std::span<const unsigned char> bytes) {
  if (bytes.size() < settings_head_size ||
      !std::equal(settings_magic.begin(), settings_magic.end(), bytes.begin())) {
    return failure("the launcher's settings are damaged: they do not begin with their magic");
  }
  const std::uint16_t version = be16(bytes.data() + 4);
  if (version != settings_version && version != settings_version_with_flags) {
    return failure("the launcher's settings are of version " + std::to_string(version) +
                   ", which this launcher does not read");
  }
  const std::size_t length = be16(bytes.data() + 6);
  // The subtraction cannot wrap, because fewer than settings_head_size bytes were refused above. A
  // section of 20 bytes leaves room for a name of at most 12.
  if (length > bytes.size() - settings_head_size) {
    return failure("the launcher's settings are damaged: the install name runs past their end");
  }
  const auto name = bytes.subspan(settings_head_size, length);
  auto rest = bytes.subspan(settings_head_size + length);
  std::uint32_t flags = 0;
  if (version == settings_version_with_flags) {
    if (rest.size() < 4)
      return failure("the launcher's settings are damaged: their flags run past their end");
    flags = be32(rest.data());
    rest = rest.subspan(4);
    // Flags of 3 leave 2 after the mask and are refused.
    if (flags & ~fast_start_flag) {
      return failure("the launcher's settings carry flags this launcher does not know (" +
                     std::to_string(flags) + ")");
    }
  }
  // Under version 1 nothing has been taken from the rest, so nonzero flag bytes there fail here
  // too.
  if (std::any_of(rest.begin(), rest.end(), [](unsigned char b) { return b != 0; })) {
    return failure("the launcher's settings are damaged: bytes follow the install name");
  }
  LauncherSettings settings{std::string(name.begin(), name.end()), (flags & fast_start_flag) != 0};
  if (const Expected<void> checked = check_install_name(settings.install_name); !checked)
    return checked.error();
  return settings;
}

}  // namespace payload
