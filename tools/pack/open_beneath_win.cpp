// Windows has no openat2: the file is opened by its path below the folder, links followed,
// and then kept only if the path Windows gives for the open handle still lies below the
// folder's own. Checking the open handle, not the names on the way, leaves no gap for a
// link swapped in meanwhile.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "open_beneath.h"

namespace {

// The path of an open handle with every link resolved, or empty.
std::wstring final_path(HANDLE handle) {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  while (buffer.size() > 1 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
  return buffer;
}

// Whether `path` is `root` or below it; Windows tells no letter case apart.
bool below(const std::wstring& root, const std::wstring& path) {
  if (path.size() <= root.size() || path[root.size()] != L'\\') return false;
  return CompareStringOrdinal(root.data(), static_cast<int>(root.size()), path.data(),
                              static_cast<int>(root.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

int open_beneath(int root_fd, const std::filesystem::path& relative, bool) {
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return -EXDEV;
  for (const auto& part : relative) {
    if (part == "..") return -EXDEV;
  }
  const std::wstring root = final_path(reinterpret_cast<HANDLE>(_get_osfhandle(root_fd)));
  if (root.empty()) return -EIO;
  const std::filesystem::path path = std::filesystem::path(root) / relative;
  const int fd = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -errno;
  if (!below(root, final_path(reinterpret_cast<HANDLE>(_get_osfhandle(fd))))) {
    _close(fd);
    return -EXDEV;
  }
  return fd;
}
