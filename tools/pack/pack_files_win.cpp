// windows.h comes first: the other Windows headers need it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "io_limits.h"
#include "pack_files.h"
#include "pack_names.h"
#include "utf.h"

namespace {

constexpr int read_flags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;
constexpr int write_flags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT;

// A path that exists and is a reparse point (a link, a junction, a mount point) is never
// entered nor written through.
bool is_reparse_point(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::u16string_view units(const std::wstring& text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

}  // namespace

int open_for_reading(const std::filesystem::path& path) { return _wopen(path.c_str(), read_flags); }

int create_for_writing(const std::filesystem::path& path, bool) {
  return _wopen(path.c_str(), write_flags, _S_IREAD | _S_IWRITE);
}

bool file_kind_and_size(int fd, bool& regular, std::uint64_t& size) {
  struct _stat64 info;
  if (_fstat64(fd, &info) != 0) return false;
  regular = (info.st_mode & _S_IFMT) == _S_IFREG;
  size = static_cast<std::uint64_t>(std::max<__int64>(info.st_size, 0));
  return true;
}

std::int64_t read_some(int fd, void* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(std::min(size, largest_io_piece)));
}

std::int64_t write_some(int fd, const void* bytes, std::size_t size) {
  return _write(fd, bytes, static_cast<unsigned>(std::min(size, largest_io_piece)));
}

bool sync_to_disk(int fd) { return _commit(fd) == 0; }

void close_file(int fd) {
  if (fd >= 0) _close(fd);
}

bool map_file(int fd, std::uint64_t size, MappedBytes& out) {
  out = {};
  if (size == 0) return true;
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* view =
      mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size)) : nullptr;
  if (!view) {
    if (mapping) CloseHandle(mapping);
    errno = EIO;
    return false;
  }
  out = {static_cast<const unsigned char*>(view), static_cast<std::size_t>(size), mapping};
  return true;
}

void unmap_file(MappedBytes& mapped) {
  if (mapped.mapping) {
    UnmapViewOfFile(mapped.data);
    CloseHandle(mapped.mapping);
  }
  mapped = {};
}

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

int create_file_in(const FolderHandle& parent, const std::string& utf8_name) {
  const std::filesystem::path path = parent.path / path_from_utf8(utf8_name);
  if (is_reparse_point(path)) {
    errno = ELOOP;
    return -1;
  }
  return _wopen(path.c_str(), write_flags, _S_IREAD | _S_IWRITE);
}

void close_folder(FolderHandle&) {}

bool same_file_name(std::string_view a, std::string_view b) {
  const std::u16string wide_a = utf8_to_utf16(a), wide_b = utf8_to_utf16(b);
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(wide_a.data()),
                              static_cast<int>(wide_a.size()),
                              reinterpret_cast<const wchar_t*>(wide_b.data()),
                              static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

bool error_stream_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

void tune_allocator() {}

std::vector<std::string> command_line_arguments(int, char**) {
  // The C runtime's argv is in the ANSI code page; the wide command line holds every name.
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; words && i < count; ++i) out.push_back(utf16_to_utf8_lossy(units(words[i])));
  LocalFree(words);
  return out;
}
