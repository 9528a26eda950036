// The folder walk on POSIX systems: every folder held open, everything in it looked up
// relative to its descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pack/folder_walk.h"

namespace pack {
namespace fs = std::filesystem;

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::error_code last_error() { return {errno, std::generic_category()}; }

bool opened(int fd, WalkFolder& out, std::error_code& error) {
  out.fd.reset(fd);
  if (fd < 0) {
    error = last_error();
    return false;
  }
  error.clear();
  return true;
}

}  // namespace

fs::path plain_path(const fs::path& path) { return path; }

fs::path system_path(const fs::path& path) { return path; }

fs::path walk_path(const fs::path& path, std::error_code& error) { return fs::canonical(path, error); }

bool open_walk_root(const fs::path& root, const fs::path& shown, WalkFolder& out, std::error_code& error) {
  // The walk holds a descriptor for every level it is in: a tree a thousand folders deep
  // needs more than the usual soft limit, and may have as many as the hard limit allows.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  out.path = shown;
  out.walk = root;
  return opened(::open(root.c_str(), folder_flags), out, error);
}

bool open_walk_folder(const WalkFolder& parent, const fs::path& name, WalkFolder& out,
                      std::error_code& error) {
  out.path = parent.path / name;
  out.walk = parent.walk / name;
  return opened(::openat(parent.fd.get(), name.c_str(), folder_flags | O_NOFOLLOW), out, error);
}

bool open_linked_folder(const WalkFolder& parent, const fs::path& name, const fs::path& target,
                        WalkFolder& out, std::error_code& error) {
  out.path = parent.path / name;
  out.walk = target;
  return opened(::open(target.c_str(), folder_flags), out, error);
}

std::vector<fs::path> folder_entries(const WalkFolder& folder, std::error_code& error) {
  std::vector<fs::path> names;
  error.clear();
  // The listing gets a descriptor of its own: closedir closes it.
  const int fd = ::openat(folder.fd.get(), ".", folder_flags);
  DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!listing) {
    error = last_error();
    if (fd >= 0) ::close(fd);
    return names;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno) error = last_error();
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

fs::file_status entry_status(const WalkFolder& folder, const fs::path& name, std::uintmax_t& size,
                             std::error_code& error) {
  struct stat info;
  if (::fstatat(folder.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    error = last_error();
    return fs::file_status(fs::file_type::none);
  }
  error.clear();
  size = S_ISREG(info.st_mode) ? static_cast<std::uintmax_t>(info.st_size) : 0;
  if (S_ISREG(info.st_mode)) return fs::file_status(fs::file_type::regular);
  if (S_ISDIR(info.st_mode)) return fs::file_status(fs::file_type::directory);
  if (S_ISLNK(info.st_mode)) return fs::file_status(fs::file_type::symlink);
  return fs::file_status(fs::file_type::unknown);
}

}  // namespace pack
