/*
 * Works by path: each level is made or found under the path kept in the handle and judged by its
 * attributes, and fd stays unset. open_extract_root must fill the root's path before the other two
 * functions can build on it. Failures are turned into errno values, so callers read them as on
 * POSIX.
 */
#include <windows.h>

#include <cerrno>

#include "pack/extract_folder.h"
#include "pack/file_io_win.h"
#include "pack/pack_names.h"
#include "windows/win.h"

namespace pack {
using namespace windows;

bool open_extract_root(const std::filesystem::path& path, FolderHandle& out) {
  out.path = path;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = attributes == INVALID_FILE_ATTRIBUTES ? ENOENT : ENOTDIR;
    return false;
  }
  return true;
}

bool open_subfolder(const FolderHandle& parent, const std::string& utf8_name, FolderHandle& out) {
  out.path = parent.path / path_from_utf8(utf8_name);
  // Windows reports ERROR_ALREADY_EXISTS for a file of that name too, so the attributes decide
  // afterwards whether it is a folder.
  if (!CreateDirectoryW(out.path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    errno = EACCES;
    return false;
  }
  const DWORD attributes = GetFileAttributesW(out.path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = ENOTDIR;
    return false;
  }
  // A junction or a folder link carries the directory attribute as well, so the test above lets it
  // through.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    errno = ELOOP;
    return false;
  }
  return true;
}

bool identity_below(const FolderHandle& root, const std::vector<std::string>& utf8_parts, bool& exists,
                    FileIdentity& out) {
  exists = false;
  if (utf8_parts.empty()) return true;
  // What the extraction would not get through (a missing folder, a link, a file) holds nothing.
  std::filesystem::path path = root.path;
  for (std::size_t i = 0; i + 1 < utf8_parts.size(); ++i) {
    path /= path_from_utf8(utf8_parts[i]);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return true;
    }
  }
  path /= path_from_utf8(utf8_parts.back());
  // Backup semantics are needed to open a folder, and the reparse flag opens a link itself instead
  // of its target.
  const UniqueHandle file(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    errno = EACCES;
    // Only a missing name is an answer, with `exists` false; any other error is a failure.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  const bool known = identity_of(file.get(), out);
  exists = known;
  return known;
}
}  // namespace pack
