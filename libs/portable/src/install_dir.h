// The install directory: where the local application-data folder is, how paths are
// joined, and the clean-reinstall removal of the tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::u16string_view install_folder_name = u"vantoria";

// Windows takes both "\\" and "/" as separators in a path.
inline bool is_path_separator(char16_t c) { return c == u'\\' || c == u'/'; }

// `relative` appended to `base` with a "\" between them, unless `base` is empty or already
// ends in "\" or "/". Nothing is normalised. A `relative` that is absolute (a drive letter
// and colon, or two leading separators) replaces `base`; one that begins with a single
// separator keeps only the drive (or share) of `base`.
std::u16string join_path(std::u16string_view base, std::u16string_view relative);

// The user's local application-data folder exactly as the shell reports it (kept as
// UTF-16, so unpaired surrogates survive); nothing when the shell cannot supply it.
// Windows only.
std::optional<std::u16string> local_app_data_dir();

// Removes the install directory tree without ever following a link, silently: a path that
// is missing or is not a directory is left alone, and the removal stops at the first item
// it cannot delete. Windows only.
void remove_install_dir(const std::u16string& install_dir);
