// What the walk of the folder being packed asks of the file system. On Windows the C++
// library's calls stop at the classic 260-unit limit (its listing even lists another folder
// beyond it), so there paths go to the system in the extended-length form where they are
// long, and folders are listed by the system's own calls. Paths are kept, and shown, in the
// plain form the user gives.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

namespace pack {
// `path` in the plain form: on Windows without a "\\?\" prefix ("\\?\UNC\server\..." as
// "\\server\..."); elsewhere unchanged.
std::filesystem::path plain_path(const std::filesystem::path& path);

// `path` as the file system should get it: on Windows in the extended-length form when it
// is long; elsewhere unchanged.
std::filesystem::path system_path(const std::filesystem::path& path);

// The path the walk holds for the existing `path`: full, without "." and "..", and on POSIX
// without links (on Windows links stay: every file is checked below the folder when it is
// opened). Empty, with `error` set, when it does not exist.
std::filesystem::path walk_path(const std::filesystem::path& path, std::error_code& error);

// The entries of `folder`, each as `folder` / its name, "." and ".." left out.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder,
                                                  std::error_code& error);

}  // namespace pack
