// Windows paths as the launcher forms them: separators and the one path join.
#pragma once

#include <string>
#include <string_view>

// Windows takes both "\\" and "/" as separators in a path.
inline bool is_path_separator(char16_t c) { return c == u'\\' || c == u'/'; }

inline bool is_drive_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// `relative` appended to `base` with a "\" between them, unless `base` is empty or already
// ends in "\" or "/". Nothing is normalised. A `relative` that is absolute (a drive letter
// and colon, or two leading separators) replaces `base`; one that begins with a single
// separator keeps only the drive (or share) of `base`.
std::u16string join_path(std::u16string_view base, std::u16string_view relative);
