/*
 * Looks up each name relative to the descriptor of the folder above it, starting from the one
 * open_extract_root opens, which must stay open for the calls below it. The root itself may be
 * reached through a link, the folders below it may not. open_subfolder creates what is missing,
 * while identity_below creates nothing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pack/extract_folder.h"

namespace pack {

bool open_extract_root(const std::filesystem::path& path, FolderHandle& out) {
  out.fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  out.path = path;
  return static_cast<bool>(out.fd);
}

bool open_subfolder(const FolderHandle& parent, const std::string& utf8_name, FolderHandle& out) {
  // An existing name of any kind passes here; the openat below then refuses a file or a link.
  if (::mkdirat(parent.fd.get(), utf8_name.c_str(), 0777) != 0 && errno != EEXIST) return false;
  out.fd.reset(::openat(parent.fd.get(), utf8_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  out.path = parent.path / utf8_name;
  return static_cast<bool>(out.fd);
}

bool identity_below(const FolderHandle& root, const std::vector<std::string>& utf8_parts, bool& exists,
                    FileIdentity& out) {
  exists = false;
  if (utf8_parts.empty()) return true;
  // What the extraction would not get through (a missing folder, a link, a file) holds nothing.
  const auto absent = [](int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; };
  int dir = root.fd.get();
  const auto close_dir = [&] {
    // The root's descriptor belongs to the caller; the ones opened on the way are closed here.
    if (dir != root.fd.get()) ::close(dir);
  };
  for (std::size_t i = 0; i + 1 < utf8_parts.size(); ++i) {
    const int next = ::openat(dir, utf8_parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved first, because the close may overwrite errno.
    const int error = errno;
    close_dir();
    if (next < 0) {
      errno = error;
      return absent(error);
    }
    dir = next;
  }
  struct stat info;
  const bool found = ::fstatat(dir, utf8_parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  const int error = errno;
  close_dir();
  if (!found) {
    errno = error;
    return absent(error);
  }
  exists = true;
  out = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}
}  // namespace pack
