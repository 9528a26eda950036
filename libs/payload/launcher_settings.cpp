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

void append_text(std::vector<unsigned char>& out, std::string_view text) {
  append_be16(out, static_cast<std::uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

bool take_text(ByteCursor& in, std::string& text) {
  const auto bytes = in.take(in.be16());
  text.assign(bytes.begin(), bytes.end());
  return in.ok();
}

// The name of a placeholder, "install_dir" for "{install_dir}".
constexpr std::string_view folder_placeholders[] = {"install_dir", "app_dir", "launcher_dir"};

}  // namespace

Expected<void> check_variable_name(std::string_view name) {
  const std::string shown = debug_form(utf8_to_utf16(name));
  if (name.empty()) return failure("a variable's name is empty");
  for (const char c : name) {
    if (c <= ' ' || c > '~' || c == '=' || c == '{' || c == '}') {
      return failure("the variable name " + shown +
                     " is not a name Windows sets for a program: it must be printable ASCII without \"=\", "
                     "blanks or braces");
    }
  }
  if (windows_reads_as(name, app_name_variable) && name.size() == app_name_variable.size())
    return failure("the variable " + shown + " is the launcher's own: it holds the launcher's file name");
  return {};
}

Expected<void> check_launch_settings(const LauncherSettings& settings) {
  // Far above what a command line or an environment may hold, and what a length field holds.
  constexpr std::size_t most = 32767;
  std::size_t total = settings.working_dir.size();
  for (const std::string& arg : settings.args) total += arg.size();
  for (const LaunchVariable& variable : settings.env) total += variable.name.size() + variable.value.size();
  if (total > most || settings.args.size() > most || settings.env.size() > most)
    return failure("the launch settings are longer than the " + std::to_string(most) + " bytes they may hold");
  if (!settings.working_dir.empty()) {
    if (Expected<void> checked = check_working_dir(settings.working_dir); !checked) return checked;
  }
  for (const std::string& arg : settings.args) {
    if (Expected<void> checked = check_template(arg); !checked) return checked;
  }
  for (const LaunchVariable& variable : settings.env) {
    if (Expected<void> checked = check_variable_name(variable.name); !checked) return checked;
    if (Expected<void> checked = check_template(variable.value); !checked) return checked;
  }
  return {};
}

Expected<void> check_template(std::string_view text) {
  const std::string shown = debug_form(utf8_to_utf16(text));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      ++i;
      continue;
    }
    if (c == '}') return failure("the value " + shown + " holds a lone \"}\" (write \"}}\" for a brace)");
    if (c != '{') continue;
    const std::size_t close = text.find('}', i);
    if (close == std::string_view::npos)
      return failure("the value " + shown + " holds a lone \"{\" (write \"{{\" for a brace)");
    const std::string_view inside = text.substr(i + 1, close - i - 1);
    const bool folder = std::find(std::begin(folder_placeholders), std::end(folder_placeholders), inside) !=
                        std::end(folder_placeholders);
    if (!folder && !(inside.starts_with("env:") && check_variable_name(inside.substr(4)))) {
      return failure("the value " + shown + " holds {" + std::string(inside) +
                     "}, which the launcher does not fill in: only {install_dir}, {app_dir}, "
                     "{launcher_dir} and {env:NAME} are (and {{ and }} for braces)");
    }
    i = close;
  }
  return {};
}

Expected<void> check_working_dir(std::string_view text, std::string* below_install_dir) {
  const std::string shown = debug_form(utf8_to_utf16(text));
  std::string_view rest;
  std::string_view root;
  for (const std::string_view name : folder_placeholders) {
    const std::string placeholder = "{" + std::string(name) + "}";
    if (text.starts_with(placeholder)) {
      root = name;
      rest = text.substr(placeholder.size());
    }
  }
  if (root.empty()) {
    return failure("the working folder " + shown +
                   " does not begin with {install_dir}, {app_dir} or {launcher_dir}");
  }
  std::string below;
  if (!rest.empty()) {
    if (rest.front() != '\\' && rest.front() != '/')
      return failure("the working folder " + shown + " does not go on with \"\\\" after its {" +
                     std::string(root) + "}");
    rest.remove_prefix(1);
    while (true) {
      const std::size_t end = rest.find_first_of("\\/");
      const std::string_view component = rest.substr(0, end);
      if (component.find_first_of("{}") != std::string_view::npos)
        return failure("the working folder " + shown + " holds a brace below its first folder");
      if (const std::optional<std::string> fault = windows_name_fault(component))
        return failure("the working folder " + shown + " holds a folder name Windows cannot hold: " + *fault);
      if (!below.empty()) below += '\\';
      below += component;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (below_install_dir) *below_install_dir = root == "launcher_dir" ? std::string() : below;
  return {};
}

Expected<void> check_install_name(std::string_view name) {
  const std::u16string wide = utf8_to_utf16(name);
  // One sentence for every fault, with the place of the check that found it.
  const auto refused = [&wide](const std::string& why,
                               CodePlace where = std::source_location::current()) {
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
  const bool launch = settings.has_launch_settings();
  const std::uint32_t flags =
      (settings.fast_start ? fast_start_flag : 0) | (settings.side_by_side ? side_by_side_flag : 0) |
      (settings.progress_window ? progress_window_flag : 0);
  append_be16(out, launch  ? settings_version_with_launch
                   : flags ? settings_version_with_flags
                           : settings_version);
  append_text(out, settings.install_name);
  if (flags || launch) append_be32(out, flags);
  if (launch) {
    append_text(out, settings.working_dir);
    append_be16(out, static_cast<std::uint16_t>(settings.args.size()));
    for (const std::string& arg : settings.args) append_text(out, arg);
    append_be16(out, static_cast<std::uint16_t>(settings.env.size()));
    for (const LaunchVariable& variable : settings.env) {
      append_text(out, variable.name);
      append_text(out, variable.value);
    }
  }
  return out;
}

Expected<LauncherSettings> parse_settings(std::span<const unsigned char> bytes) {
  if (bytes.size() < settings_head_size ||
      !std::equal(settings_magic.begin(), settings_magic.end(), bytes.begin())) {
    return failure("the launcher's settings are damaged: they do not begin with their magic");
  }
  const std::uint16_t version = load_be16(bytes.data() + 4);
  if (version < settings_version || version > settings_version_with_launch) {
    return failure("the launcher's settings are of version " + std::to_string(version) +
                   ", which this launcher does not read");
  }
  ByteCursor in(bytes, settings_head_size);
  const auto name = in.take(load_be16(bytes.data() + 6));
  if (!in.ok()) return failure("the launcher's settings are damaged: the install name runs past their end");
  std::uint32_t flags = 0;
  if (version >= settings_version_with_flags) {
    flags = in.be32();
    if (!in.ok()) return failure("the launcher's settings are damaged: their flags run past their end");
    if (flags & ~(fast_start_flag | side_by_side_flag | progress_window_flag)) {
      return failure("the launcher's settings carry flags this launcher does not know (" +
                     std::to_string(flags) + ")");
    }
  }
  LauncherSettings settings;
  settings.install_name.assign(name.begin(), name.end());
  settings.fast_start = (flags & fast_start_flag) != 0;
  settings.side_by_side = (flags & side_by_side_flag) != 0;
  settings.progress_window = (flags & progress_window_flag) != 0;
  if (version == settings_version_with_launch) {
    take_text(in, settings.working_dir);
    settings.args.resize(in.be16());
    for (std::string& arg : settings.args) take_text(in, arg);
    settings.env.resize(in.be16());
    for (LaunchVariable& variable : settings.env) {
      take_text(in, variable.name);
      take_text(in, variable.value);
    }
    if (!in.ok()) return failure("the launcher's settings are damaged: launch settings run past their end");
  }
  const auto rest = in.take(in.left());
  if (std::any_of(rest.begin(), rest.end(), [](unsigned char b) { return b != 0; })) {
    return failure("the launcher's settings are damaged: bytes follow the install name");
  }
  if (const Expected<void> checked = check_install_name(settings.install_name); !checked)
    return checked.error();
  if (settings.side_by_side && is_default_install_folder(settings.install_name)) {
    return failure("the launcher's settings are damaged: side-by-side versions in the shared folder " +
                   std::string(default_install_name));
  }
  return settings;
}

}  // namespace payload
