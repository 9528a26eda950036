#include "pack/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace pack {
namespace {

// Shared by all calls: once openat2 has been refused, later ones go straight to the walk.
std::atomic<bool> openat2_missing{false};

int open_each_component(int root_fd, const std::filesystem::path& relative) {
  int dir = root_fd;
  const auto close_dir = [&] {
    if (dir != root_fd) ::close(dir);
  };
  auto part = relative.begin();
  if (part == relative.end()) return -ENOENT;
  for (;;) {
    const std::string name = part->string();
    const bool last = std::next(part) == relative.end();
    // O_NOFOLLOW does not stop "..", and a "/" inside a name would let openat pass several
    // components at once.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      close_dir();
      return -EXDEV;
    }
    const int flags = O_NOFOLLOW | O_CLOEXEC | (last ? O_RDONLY : O_PATH | O_DIRECTORY);
    const int fd = ::openat(dir, name.c_str(), flags);
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close_dir();
    // A link opened without following it reads as ELOOP for the file and ENOTDIR on the way.
    if (fd < 0) return -(error == ENOTDIR && !last ? ELOOP : error);
    if (last) return fd;
    dir = fd;
    ++part;
  }
}

// The descriptor, or -errno.
int open_or_negative_errno(int root_fd, const std::filesystem::path& relative, bool use_openat2) {
  if (relative.is_absolute()) return -EXDEV;
  if (use_openat2 && !openat2_missing) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      const long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EINTR || errno == EAGAIN) continue;
      // A path longer than the system takes in one call is opened one name at a time.
      if (errno == ENAMETOOLONG) break;
      if (errno != ENOSYS && errno != EPERM) return -errno;  // EPERM: a seccomp filter that forbids it
      openat2_missing = true;
      break;
    }
  }
  return open_each_component(root_fd, relative);
}

}  // namespace

int open_beneath(int root_fd, const std::filesystem::path& relative, bool use_openat2) {
  const int fd = open_or_negative_errno(root_fd, relative, use_openat2);
  if (fd >= 0) return fd;
  errno = -fd;
  return -1;
}

int open_folder_for_lookup(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace pack
