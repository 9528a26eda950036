#include "payload/long_path.h"

#include <vector>

#include "payload/path.h"

namespace payload {

namespace {

// The components of `rest`, with ".", ".." and empty ones resolved.
std::vector<std::u16string_view> resolved_components(std::u16string_view rest) {
  std::vector<std::u16string_view> components;
  for (const std::u16string_view component : path_components(rest)) {
    if (component == u"..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != u".") {
      components.push_back(component);
    }
  }
  return components;
}

std::u16string with_components(std::u16string root, std::u16string_view rest, bool trailing_separator) {
  const std::vector<std::u16string_view> components = resolved_components(rest);
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) root += u'\\';
    root += components[i];
  }
  if (trailing_separator && !components.empty()) root += u'\\';
  return root;
}

}  // namespace

std::u16string without_dot_components(std::u16string_view path) {
  std::u16string out;
  out.reserve(path.size());
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_path_separator(path[end])) ++end;
    const std::u16string_view component = path.substr(start, end - start);
    const bool separator_follows = end < path.size();
    // The prefix's "?" and the separators around it stay; each "." goes with the separator
    // after it (or, at the end, the one before it).
    if (component != u"." || start < 4) {
      out += component;
      if (separator_follows) out += path[end];
    } else if (!separator_follows && out.size() > 4 && is_path_separator(out.back())) {
      out.pop_back();
    }
    start = end + 1;
  }
  return out;
}

std::u16string extended_length_path(std::u16string_view path) {
  const bool two_separators = path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]);
  const bool device =
      path.size() >= 4 && is_path_separator(path[0]) && is_path_separator(path[3]) &&
      ((two_separators && (path[2] == u'?' || path[2] == u'.')) || (path[1] == u'?' && path[2] == u'?'));
  if (device) {
    // The extended form reaches the file system as it stands, where a "." component is
    // no name at all (error 123); the other device forms are left to Windows.
    if (path[2] != u'?' && path[1] != u'?') return std::u16string(path);
    return without_dot_components(path);
  }
  const bool trailing = !path.empty() && is_path_separator(path.back());
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == u':' && is_path_separator(path[2])) {
    std::u16string root = u"\\\\?\\";
    root += path.substr(0, 2);
    root += u'\\';
    return with_components(std::move(root), path.substr(3), trailing);
  }
  if (two_separators && path.size() > 2 && !is_path_separator(path[2])) {
    // The server and the share are the root; ".." never climbs above them.
    std::size_t end = 2;
    for (int part = 0; part < 2; ++part) {
      while (end < path.size() && is_path_separator(path[end])) ++end;
      while (end < path.size() && !is_path_separator(path[end])) ++end;
    }
    const std::vector<std::u16string_view> root_parts = resolved_components(path.substr(2, end - 2));
    if (root_parts.size() != 2) return std::u16string(path);
    std::u16string root = u"\\\\?\\UNC\\";
    root += root_parts[0];
    root += u'\\';
    root += root_parts[1];
    const std::u16string_view rest = path.substr(end);
    if (resolved_components(rest).empty()) return root + (trailing ? u"\\" : u"");
    return with_components(root + u'\\', rest, trailing);
  }
  return std::u16string(path);
}

}  // namespace payload
