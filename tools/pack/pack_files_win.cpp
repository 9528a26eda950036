// windows.h comes first: the other Windows headers need it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "pack/pack_files.h"
#include "pack/pack_names.h"
#include "payload/io_limits.h"
#include "payload/utf.h"
#include "windows/win.h"

namespace pack {
using namespace payload;
using namespace windows;

namespace {

// Binary mode stops the C runtime from translating line ends and from taking a Ctrl-Z byte as the
// end of the file.
constexpr int read_flags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;

// Creates a file of a name no other file has in `folder`: `prefix`, the process id and a
// counter, left in `name`. -1 with errno set when none can be made.
int create_unique_file(const std::filesystem::path& folder, const std::string& prefix, DWORD access,
                       DWORD flags, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    UniqueHandle file(
        CreateFileW((folder / path_from_utf8(name)).c_str(), access, 0, nullptr, CREATE_NEW, flags, nullptr));
    if (!file) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      errno = EACCES;
      return -1;
    }
    return descriptor_of(std::move(file), _O_BINARY);
  }
  errno = EEXIST;
  return -1;
}

// wchar_t is 16 bits wide on Windows, so the text can be viewed as UTF-16 without a copy. The view
// is valid only while the string lives.
std::u16string_view units(const std::wstring& text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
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
  // The size is capped at full width before the cast; casting first would turn a request of 4 GiB
  // into 0.
  return _read(fd, buffer, static_cast<unsigned>(std::min(size, largest_io_piece)));
}

std::int64_t write_some(int fd, const void* bytes, std::size_t size) {
  return _write(fd, bytes, static_cast<unsigned>(std::min(size, largest_io_piece)));
}

void close_file(int fd) {
  if (fd >= 0) _close(fd);
}

void make_executable(int) {}

namespace {

// The handle is only borrowed: it still belongs to the descriptor and must not be closed by the
// caller.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool identity_of(HANDLE file, FileIdentity& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    errno = EIO;
    return false;
  }
  // The high half is widened to 64 bits before the shift. High 1 and low 2 give 0x100000002.
  out = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return true;
}

}  // namespace

bool file_identity(int fd, FileIdentity& out) { return identity_of(handle_of(fd), out); }

bool file_version(int fd, FileVersion& out) {
  FILE_BASIC_INFO times;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(handle_of(fd), FileBasicInfo, &times, sizeof times) ||
      !GetFileInformationByHandleEx(handle_of(fd), FileStandardInfo, &standard, sizeof standard)) {
    errno = EIO;
    return false;
  }
  out = {static_cast<std::uint64_t>(std::max<LONGLONG>(standard.EndOfFile.QuadPart, 0)),
         times.LastWriteTime.QuadPart, times.ChangeTime.QuadPart};
  return true;
}

int open_folder_for_lookup(const std::filesystem::path& path) {
  UniqueHandle folder(
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) {
    errno = ENOENT;
    return -1;
  }
  return descriptor_of(std::move(folder), _O_RDONLY);
}

// Unlike on Linux, the name stays in the folder while the file is open, but callers have no use
// for it, so it is dropped here.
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
  // Files from create_unique_file are not opened for overlapped I/O, so calls given this structure
  // still finish before they return; it only carries the offset. With no event set, it can live on
  // the caller's stack.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  // The offset is split into two halves: 5 GiB, 0x140000000, gives Offset 0x40000000 and
  // OffsetHigh 1.
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}
DWORD piece(std::size_t size) { return static_cast<DWORD>(std::min(size, largest_io_piece)); }

}  // namespace

std::int64_t write_at(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
  OVERLAPPED at = at_offset(offset);
  DWORD put = 0;
  if (!WriteFile(handle_of(fd), bytes, piece(size), &put, &at)) {
    // A full disk keeps its own errno, so that the message can name it; every other failure
    // becomes EIO.
    errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
    return -1;
  }
  return put;
}

std::int64_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  OVERLAPPED at = at_offset(offset);
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), buffer, piece(size), &got, &at)) {
    // With an offset given, a read that starts at the end fails with this error instead of
    // succeeding with no bytes. Returning 0 lets read_full_at stop there as it does on Linux.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return got;
}

bool map_file(int fd, std::uint64_t size, MappedBytes& out) {
  out = {};
  if (size == 0) return true;
  const auto file = handle_of(fd);
  UniqueHandle mapping(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  const void* view =
      mapping ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size)) : nullptr;
  if (!view) {
    errno = EIO;
    return false;
  }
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

bool open_extract_root(const std::filesystem::path& path, FolderHandle& out) {
  // Only the path is recorded and fd is left alone, because the other folder functions here build
  // full paths from it. A root that is itself a link is accepted; the check for links starts with
  // the folders below it.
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
  // A name that is taken passes for now. The attributes read next describe the entry itself, not a
  // link's target, so a file ends as ENOTDIR and a junction, which is also marked as a folder, as
  // ELOOP.
  if (!CreateDirectoryW(out.path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    errno = EACCES;
    return false;
  }
  const DWORD attributes = GetFileAttributesW(out.path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = ENOTDIR;
    return false;
  }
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
  const UniqueHandle file(
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    errno = EACCES;
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  const bool known = identity_of(file.get(), out);
  exists = known;
  return known;
}

bool error_stream_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::string standard_output_fault(int error) {
  // The C runtime's errno is not always set by a failed write, nor the pipe's errors
  // mapped to EPIPE (Wine answers a closed pipe with ERROR_PIPE_NOT_CONNECTED); the system's
  // own error is.
  const unsigned long system = _doserrno;
  if (error == EPIPE || system == ERROR_BROKEN_PIPE || system == ERROR_NO_DATA ||
      system == ERROR_PIPE_NOT_CONNECTED)
    return "";
  if (system) return std::system_category().message(static_cast<int>(system));
  return error ? system_error_text(error) : "an earlier write failed";
}
void tune_allocator() {}

// Large pages need a privilege that users do not have; the heap serves the encoder as it is.
void* encoder_alloc(void*, std::size_t size) { return std::malloc(size); }

void encoder_free(void*, void* address) { std::free(address); }

// hardware_concurrency may return 0 when the number is unknown, and callers need at least one
// thread.
unsigned usable_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

std::uint64_t usable_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return std::min(status.ullAvailPhys, status.ullAvailVirtual);
}

double thread_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {  // 100 ns each
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // Time in the kernel and in the program are added: 15,000,000 ticks make 1.5 seconds. If the
  // times cannot be read, the result is 0.
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
}

Expected<std::vector<std::string>> command_line_arguments(int, char**) {
  // The C runtime's argv is in the ANSI code page; the wide command line holds every name.
  int count = 0;
  const UniqueLocal<wchar_t*> words(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::u16string> args;
  for (int i = 1; words && i < count; ++i) args.emplace_back(units(words.get()[i]));
  return arguments_from_utf16(args);
}

}  // namespace pack
