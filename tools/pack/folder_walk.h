// What the walk of the folder being packed asks of the file system. On POSIX each folder is
// held open and looked into relative to its descriptor, so that no path given to the system
// is longer than one name, however deep the tree. On Windows the C++ library's calls stop at
// the classic 260-unit limit (its listing even lists another folder beyond it), so there
// paths go to the system in the extended-length form where they are long, and folders are
// listed by the system's own calls. Paths are kept, and shown, in the plain form the user gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "pack/file_io.h"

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

// A folder of the walk.
struct WalkFolder {
  std::filesystem::path path;  // as shown: the folder as given, then the names walked
  std::filesystem::path walk;  // its walk path (see walk_path)
  UniqueFd fd;                 // POSIX: the open folder
};

// Opens the folder being packed, whose walk path is `root`, shown as `shown`.
bool open_walk_root(const std::filesystem::path& root, const std::filesystem::path& shown, WalkFolder& out,
                    std::error_code& error);
// Opens `name`, a folder in `parent` that is no link.
bool open_walk_folder(const WalkFolder& parent, const std::filesystem::path& name, WalkFolder& out,
                      std::error_code& error);
// Opens the folder that the link `name` in `parent` leads to, whose walk path is `target`.
bool open_linked_folder(const WalkFolder& parent, const std::filesystem::path& name,
                        const std::filesystem::path& target, WalkFolder& out, std::error_code& error);

// The names in `folder`, "." and ".." left out.
std::vector<std::filesystem::path> folder_entries(const WalkFolder& folder, std::error_code& error);

// What `name` in `folder` is, a link not followed; `size` is set for a regular file.
std::filesystem::file_status entry_status(const WalkFolder& folder, const std::filesystem::path& name,
                                          std::uintmax_t& size, std::error_code& error);

}  // namespace pack
