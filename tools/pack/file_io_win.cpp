// windows.h comes first: the other Windows headers need it.
// clang-format off
#include <windows.h>
// clang-format on
#include "pack/file_io_win.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "pack/file_io.h"
#include "pack/pack_names.h"
#include "payload/io_limits.h"
#include "windows/win.h"

namespace pack {
using namespace payload;
using namespace windows;

namespace {

// Binary mode keeps the C runtime from translating line ends and from taking Ctrl-Z for the end of
// the file.
constexpr int read_flags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;

// Creates a file of a name no other file has in `folder`: `prefix`, the process id and a
// counter, left in `name`. -1 with errno set when none can be made.
int create_unique_file(const std::filesystem::path& folder, const std::string& prefix, DWORD access,
                       DWORD flags, std::string& name) {
  // Shared by all threads, so two calls in one process get different numbers until it wraps.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    // CREATE_NEW tests for the name and takes it in one step. The share mode of 0 keeps others
    // from opening the file while this handle is open.
    UniqueHandle file(
        CreateFileW((folder / path_from_utf8(name)).c_str(), access, 0, nullptr, CREATE_NEW, flags, nullptr));
    if (!file) {
      // Only a taken name is worth another number; a missing folder or denied access would fail
      // again.
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      errno = EACCES;
      return -1;
    }
    return descriptor_of(std::move(file), _O_BINARY);
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int open_for_reading(const std::filesystem::path& path) { return _wopen(path.c_str(), read_flags); }

bool file_kind_and_size(int fd, bool& regular, std::uint64_t& size) {
  struct _stat64 info;
  if (_fstat64(fd, &info) != 0) return false;
  regular = (info.st_mode & _S_IFMT) == _S_IFREG;
  size = static_cast<std::uint64_t>(std::max<__int64>(info.st_size, 0));
  return true;
}

std::int64_t read_some(int fd, void* buffer, std::size_t size) {
  // The size is cut before it is narrowed: 4294967296 cast to unsigned would be 0, and a read of 0
  // bytes looks like the end of the file.
  return _read(fd, buffer, static_cast<unsigned>(std::min(size, largest_io_piece)));
}

std::int64_t write_some(int fd, const void* bytes, std::size_t size) {
  return _write(fd, bytes, static_cast<unsigned>(std::min(size, largest_io_piece)));
}

void close_file(int fd) {
  if (fd >= 0) _close(fd);
}

// Windows has no execute permission bit to set through a mode, so there is nothing to do.
void make_executable(int) {}

bool file_identity(int fd, FileIdentity& out) { return identity_of(handle_of(fd), out); }

bool file_version(int fd, FileVersion& out) {
  FILE_BASIC_INFO times;
  FILE_STANDARD_INFO standard;
  // The times and the size come from two separate queries, and both must succeed. The times stay
  // in Windows' units of 100 ns, which is enough because versions are only compared for equality.
  if (!GetFileInformationByHandleEx(handle_of(fd), FileBasicInfo, &times, sizeof times) ||
      !GetFileInformationByHandleEx(handle_of(fd), FileStandardInfo, &standard, sizeof standard)) {
    errno = EIO;
    return false;
  }
  out = {static_cast<std::uint64_t>(std::max<LONGLONG>(standard.EndOfFile.QuadPart, 0)),
         times.LastWriteTime.QuadPart, times.ChangeTime.QuadPart};
  return true;
}
int create_scratch_file(const std::filesystem::path& folder) {
  std::string name;
  // Deleted by Windows when the last handle goes, however the process ends.
  return create_unique_file(folder, ".vantoria-pack-spill-", GENERIC_READ | GENERIC_WRITE,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                            name);
}

namespace {

// Positioned I/O on a C runtime descriptor: an OVERLAPPED that names the offset, and at
// most one I/O piece.
OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED at{};
  // The offset is split into two 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}
DWORD piece(std::size_t size) { return static_cast<DWORD>(std::min(size, largest_io_piece)); }

}  // namespace

std::int64_t write_at(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
  // The write lands at the offset given here and not at the file pointer, so no seek is needed
  // that another thread could upset.
  OVERLAPPED at = at_offset(offset);
  DWORD put = 0;
  if (!WriteFile(handle_of(fd), bytes, piece(size), &put, &at)) {
    // A full disk keeps its own errno value, so that the message can name it; other errors become
    // EIO.
    errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
    return -1;
  }
  return put;
}

std::int64_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  OVERLAPPED at = at_offset(offset);
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), buffer, piece(size), &got, &at)) {
    // With an OVERLAPPED, a read that starts at the end fails with this error instead of returning
    // 0 bytes. Mapping it to 0 lets read_full_at stop normally.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return got;
}

bool map_file(int fd, std::uint64_t size, MappedBytes& out) {
  out = {};
  // Windows refuses to map an empty file, so this succeeds with everything null and unmap_file has
  // nothing to release.
  if (size == 0) return true;
  const auto file = handle_of(fd);
  // Closes the mapping object by itself if the view cannot be made; on success take() below hands
  // it over to `out`.
  UniqueHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  const void* view =
      mapping ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size)) : nullptr;
  if (!view) {
    errno = EIO;
    return false;
  }
  // Here `mapping` is the handle of the mapping object, and `data` is the view; unmap_file needs
  // both.
  out = {static_cast<const unsigned char*>(view), static_cast<std::size_t>(size), mapping.take()};
  return true;
}

void unmap_file(MappedBytes& mapped) {
  if (mapped.mapping) {
    const UniqueHandle mapping(mapped.mapping);  // closed once the view is gone
    UnmapViewOfFile(mapped.data);
  }
  mapped = {};
}
}  // namespace pack
