// The folder that --extract writes into, walked down without following any link out of it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pack/file_io.h"

namespace pack {

// Extraction below a folder without following any link into somewhere else: the folder
// `name` inside `parent` is created if need be and opened; its files are written as
// PendingOutput (output_file.h) writes them, beside their own names and then put in place.
struct FolderHandle {
  UniqueFd fd;                 // POSIX: the open folder, closed with the handle
  std::filesystem::path path;  // Windows: its path
};
bool open_extract_root(const std::filesystem::path& path, FolderHandle& out);
bool open_subfolder(const FolderHandle& parent, const std::string& utf8_name, FolderHandle& out);
// The identity of the file at `utf8_parts` below `root`, links not followed. `exists` is
// false when there is none (or a folder on the way is missing, a link or a file).
bool identity_below(const FolderHandle& root, const std::vector<std::string>& utf8_parts, bool& exists,
                    FileIdentity& out);

}  // namespace pack
