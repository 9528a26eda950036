/*
 * Implements the packer's file calls directly on descriptors, with errno left as the system set
 * it. The transfer calls handle one piece each and may return less than asked, so callers loop.
 * Mappings and scratch files are released through their owners: unmap_file for the first, closing
 * the descriptor for the second.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "pack/file_io.h"
#include "payload/io_limits.h"

namespace pack {
using namespace payload;

int open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Only the open must not wait; reads of what passes the checks are ordinary ones.
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool file_identity(int fd, FileIdentity& out) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  out = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

bool file_kind_and_size(int fd, bool& regular, std::uint64_t& size) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  regular = S_ISREG(info.st_mode);
  size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  return true;
}

bool file_version(int fd, FileVersion& out) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  const auto nanoseconds = [](const timespec& t) {
    // For example, 2 s and 5 ns give 2000000005.
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
  };
  out = {static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)), nanoseconds(info.st_mtim),
         nanoseconds(info.st_ctim)};
  return true;
}

std::int64_t read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, std::min(size, largest_io_piece));
    // EINTR means a signal came before any byte was moved, so the same call can simply be
    // repeated.
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::int64_t write_some(int fd, const void* bytes, std::size_t size) {
  for (;;) {
    const ssize_t put = ::write(fd, bytes, std::min(size, largest_io_piece));
    if (put >= 0 || errno != EINTR) return put;
  }
}

void close_file(int fd) {
  if (fd >= 0) ::close(fd);
}

void make_executable(int fd) {
  // The mask can only be read by replacing it, so it is put back at once. fchmod does not apply it
  // by itself: with a mask of 022 the mode becomes 0755.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0777 & ~mask);
}

int create_scratch_file(const std::filesystem::path& folder) {
  std::string name = (folder / ".vantoria-pack-spill-XXXXXX").string();
  // mkostemp writes the chosen name over the X's, so it needs a writable string, and unlink then
  // uses the result.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  // Without its name the file lives on until the last descriptor is closed, even if the process is
  // killed.
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

std::int64_t write_at(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
  for (;;) {
    // pwrite neither uses nor moves the file position, so threads sharing the descriptor do not
    // disturb each other.
    const ssize_t put = ::pwrite(fd, bytes, std::min(size, largest_io_piece), static_cast<off_t>(offset));
    if (put >= 0 || errno != EINTR) return put;
  }
}

std::int64_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, std::min(size, largest_io_piece), static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool map_file(int fd, std::uint64_t size, MappedBytes& out) {
  out = {};
  // mmap refuses a length of zero. An empty file therefore succeeds with a null mapping, which
  // unmap_file skips.
  if (size == 0) return true;
  void* start = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (start == MAP_FAILED) return false;
  out = {static_cast<const unsigned char*>(start), static_cast<std::size_t>(size), start};
  return true;
}

void unmap_file(MappedBytes& mapped) {
  if (mapped.mapping) ::munmap(mapped.mapping, mapped.size);
  mapped = {};
}

}  // namespace pack
