#include "payload/launcher_settings.h"

#include <algorithm>

#include "payload/byte_order.h"
#include "payload/debug_form.h"
#include "payload/path.h"
#include "payload/utf.h"
#include "payload/windows_names.h"

namespace payload {

namespace {

constexpr std::size_t settings_head_size = 8;

}  // namespace

Expected<void> check_install_name(std::string_view name) {
  const std::u16string wide = utf8_to_utf16(name);
  // One sentence for every fault, with the place of the check that found it.
  const auto refused = [&wide](const std::string& why,
                               std::source_location where = std::source_location::current()) {
    const std::string shown = debug_form(wide);
    return failure("the install name " + shown + " " + why, where);
  };
  if (lossy_utf8(as_bytes(name)) != name) return refused("is not valid UTF-8");
  if (name.find('/') != std::string_view::npos)
    return refused("holds \"/\", which Windows reads as a folder separator");
  for (const std::string_view shared : shared_local_folders) {
    if (windows_reads_as(name, shared)) {
      return refused(
          "is a folder of the local application data that other programs keep their files in, not a "
          "folder of one application");
    }
  }
  if (name.find('~') != std::string_view::npos)
    return refused("holds \"~\", so it may be the short name of another folder");
  if (const std::optional<std::string> fault = windows_name_fault(name))
    return refused("is not a folder name Windows can hold: " + *fault);
  if (wide.size() > longest_install_name) {
    return refused("is " + std::to_string(wide.size()) + " UTF-16 units long; at most " +
                   std::to_string(longest_install_name) + " are allowed");
  }
  return {};
}

bool is_default_install_folder(std::string_view name) { return windows_reads_as(name, default_install_name); }

bool may_name_owner_marker(std::string_view entry_name) {
  const std::string_view top = top_level_name(entry_name);
  return !top.empty() && windows_reads_as(top, owner_marker_name);
}

std::vector<unsigned char> settings_bytes(const LauncherSettings& settings) {
  std::vector<unsigned char> out(settings_magic.begin(), settings_magic.end());
  append_be16(out, settings.fast_start ? settings_version_with_flags : settings_version);
  append_be16(out, static_cast<std::uint16_t>(settings.install_name.size()));
  out.insert(out.end(), settings.install_name.begin(), settings.install_name.end());
  if (settings.fast_start) {
    append_be32(out, fast_start_flag);
  }
  return out;
}

Expected<LauncherSettings> parse_settings(std::span<const unsigned char> bytes) {
  if (bytes.size() < settings_head_size ||
      !std::equal(settings_magic.begin(), settings_magic.end(), bytes.begin())) {
    return failure("the launcher's settings are damaged: they do not begin with their magic");
  }
  const std::uint16_t version = load_be16(bytes.data() + 4);
  if (version != settings_version && version != settings_version_with_flags) {
    return failure("the launcher's settings are of version " + std::to_string(version) +
                   ", which this launcher does not read");
  }
  ByteCursor in(bytes, settings_head_size);
  const auto name = in.take(load_be16(bytes.data() + 6));
  if (!in.ok()) return failure("the launcher's settings are damaged: the install name runs past their end");
  std::uint32_t flags = 0;
  if (version == settings_version_with_flags) {
    flags = in.be32();
    if (!in.ok()) return failure("the launcher's settings are damaged: their flags run past their end");
    if (flags & ~fast_start_flag) {
      return failure("the launcher's settings carry flags this launcher does not know (" +
                     std::to_string(flags) + ")");
    }
  }
  const auto rest = in.take(in.left());
  if (std::any_of(rest.begin(), rest.end(), [](unsigned char b) { return b != 0; })) {
    return failure("the launcher's settings are damaged: bytes follow the install name");
  }
  LauncherSettings settings{std::string(name.begin(), name.end()), (flags & fast_start_flag) != 0};
  if (const Expected<void> checked = check_install_name(settings.install_name); !checked)
    return checked.error();
  return settings;
}

}  // namespace payload
