// The one path join of the launcher, on native (UTF-16) Windows paths.
#include "payload/path.h"

#include <cstddef>

namespace payload {
namespace {

bool has_drive(std::u16string_view path) {
  return path.size() >= 2 && is_drive_letter(path[0]) && path[1] == u':';
}

// Length of the first `count` components of `path` after position `from`, for the server
// and share of a UNC path or the device of a "\\.\" path.
std::size_t skip_components(std::u16string_view path, std::size_t from, int count) {
  std::size_t i = from;
  for (int n = 0; n < count && i < path.size(); ++n) {
    if (n > 0) ++i;  // the separator before the next component
    while (i < path.size() && !is_path_separator(path[i])) ++i;
  }
  return i;
}

// The part of `path` that a rooted path keeps: "C:", "\\server\share", "\\?\C:",
// "\\?\UNC\server\share", "\\.\device"; empty when `path` has none.
std::u16string_view drive_of(std::u16string_view path) {
  if (has_drive(path)) return path.substr(0, 2);
  if (path.size() < 2 || !is_path_separator(path[0]) || !is_path_separator(path[1])) return {};
  const bool device = path.size() >= 4 && (path[2] == u'?' || path[2] == u'.') && is_path_separator(path[3]);
  if (!device) return path.substr(0, skip_components(path, 2, 2));
  std::u16string_view rest = path.substr(4);
  if (has_drive(rest)) return path.substr(0, 6);
  if (rest.size() >= 4 && (rest.substr(0, 3) == u"UNC" || rest.substr(0, 3) == u"unc") &&
      is_path_separator(rest[3])) {
    return path.substr(0, skip_components(path, 8, 2));
  }
  return path.substr(0, skip_components(path, 4, 1));
}

}  // namespace

std::u16string join_path(std::u16string_view base, std::u16string_view relative) {
  const bool absolute = has_drive(relative) || (relative.size() >= 2 && is_path_separator(relative[0]) &&
                                                is_path_separator(relative[1]));
  if (absolute || base.empty()) return std::u16string(relative);
  if (!relative.empty() && is_path_separator(relative[0])) {
    std::u16string joined(drive_of(base));
    joined += relative;
    return joined;
  }
  std::u16string joined(base);
  if (!is_path_separator(base.back())) joined += u'\\';
  joined += relative;
  return joined;
}

std::string_view top_level_name(std::string_view entry_name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= entry_name.size(); ++i) {
    if (i < entry_name.size() && !is_path_separator(entry_name[i])) continue;
    const std::string_view component = entry_name.substr(start, i - start);
    if (!component.empty() && component != ".") return component;
    start = i + 1;
  }
  return {};
}

}  // namespace payload
