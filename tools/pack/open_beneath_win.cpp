// Windows has no openat: the folder's path is taken from its handle, and every component
// below it is looked at before the file is opened. A link, junction or mount point on the
// way (a reparse point) is never passed through.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "open_beneath.h"

int open_beneath(int root_fd, const std::filesystem::path& relative, bool) {
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return -EXDEV;
  const auto root = reinterpret_cast<HANDLE>(_get_osfhandle(root_fd));
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(root, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= buffer.size()) return -EIO;
  buffer.resize(length);
  std::filesystem::path path = buffer;
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    if (part->empty() || *part == "." || *part == "..") return -EXDEV;
    path /= *part;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return -ENOENT;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return -ELOOP;
    if (std::next(part) != relative.end() && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return -ENOTDIR;
  }
  const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  return fd < 0 ? -errno : fd;
}
