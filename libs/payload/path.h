// Windows paths as the launcher and the packer read them: separators, components and the one path join.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace payload {
// Windows takes both "\\" and "/" as separators in a path.
inline bool is_path_separator(char16_t c) { return c == u'\\' || c == u'/'; }
inline bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// The components of `path` between its separators, in order, as views into it. Empty and
// "." components are kept (a leading, doubled or trailing separator gives an empty one;
// an empty path gives one), so that each caller decides what they mean.
template <typename Char>
std::vector<std::basic_string_view<Char>> path_components(std::basic_string_view<Char> path) {
  std::vector<std::basic_string_view<Char>> components;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_path_separator(path[i])) continue;
    components.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return components;
}

// The first component of an entry's name, "." and empty ones aside: what it puts at the top
// of the install folder, a file or a folder; empty when the name has none.
std::string_view top_level_name(std::string_view entry_name);

inline bool is_drive_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// `relative` appended to `base` with a "\" between them, unless `base` is empty or already
// ends in "\" or "/". Nothing is normalised. A `relative` that is absolute (a drive letter
// and colon, or two leading separators) replaces `base`; one that begins with a single
// separator keeps only the drive (or share) of `base`.
std::u16string join_path(std::u16string_view base, std::u16string_view relative);

}  // namespace payload
