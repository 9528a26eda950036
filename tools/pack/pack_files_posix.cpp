#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "io_limits.h"
#include "pack_files.h"

int open_for_reading(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

bool file_kind_and_size(int fd, bool& regular, std::uint64_t& size) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  regular = S_ISREG(info.st_mode);
  size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  return true;
}

std::int64_t read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, std::min(size, largest_io_piece));
    // errno means something only after a negative result, so the count is tested first. EINTR says
    // that a signal came before any byte moved, and the same call can simply be made again.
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
  // umask can be read only by setting it, so it is set to 0 and put back at once. fchmod ignores
  // the mask, which is why it is applied by hand: a mask of 022 gives mode 0755.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0777 & ~mask);
}

int open_folder_for_lookup(const std::filesystem::path& path) {
  // O_PATH gives a descriptor that serves as a starting point for lookups but cannot read the
  // folder's list, so no read permission on the folder is needed.
  return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int create_scratch_file(const std::filesystem::path& folder) {
  // mkostemp writes the chosen letters over the X's, so the name has to be a writable string, and
  // unlink then needs that finished name. Once unlinked, the file lives only as long as its
  // descriptor.
  std::string name = (folder / ".vantoria-pack-spill-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

std::int64_t write_at(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
  for (;;) {
    // pwrite does not move the descriptor's own position, so threads sharing the descriptor do not
    // disturb each other's offsets.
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
  // mmap refuses a length of 0. An empty file therefore succeeds with null pointers, and
  // unmap_file finds nothing to release.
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

bool open_extract_root(const std::filesystem::path& path, FolderHandle& out) {
  out.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  out.path = path;
  return out.fd >= 0;
}

bool open_subfolder(const FolderHandle& parent, const std::string& utf8_name, FolderHandle& out) {
  if (::mkdirat(parent.fd, utf8_name.c_str(), 0777) != 0 && errno != EEXIST) return false;
  out.fd = ::openat(parent.fd, utf8_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  out.path = parent.path / utf8_name;
  return out.fd >= 0;
}

int create_file_in(const FolderHandle& parent, const std::string& utf8_name) {
  return ::openat(parent.fd, utf8_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
}

void close_folder(FolderHandle& folder) {
  close_file(folder.fd);
  folder.fd = -1;
}

bool error_stream_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void tune_allocator() {
  // The encoder takes and frees megabytes for every file; kept in the heap instead of
  // being mapped and unmapped each time, they cost no page faults, which would otherwise
  // serialise the threads in the kernel.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }
