// The output's temporary file on Windows: created exclusively beside the output and marked
// for deletion while it is open, so that Windows removes it however the process ends; the
// mark is taken off just before the file is moved over the output. Where the mark cannot be
// set, the file is removed on failure and on Ctrl+C or a closed console.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <system_error>

#include "pack/folder_walk.h"
#include "pack/output_file.h"
#include "pack/pack_names.h"
#include "windows/win.h"

namespace pack {
using namespace windows;
namespace fs = std::filesystem;

namespace {

// The one temporary file the console handler must remove.
wchar_t pending_path[32768];
std::atomic<bool> pending_armed{false};
// Whether Windows deletes it by itself (see mark_for_deletion).
bool pending_marked = false;

BOOL WINAPI remove_pending(DWORD) {
  if (pending_armed) DeleteFileW(pending_path);
  return FALSE;  // the default handler then ends the process
}

// Sets or takes off the mark that makes Windows delete the file when its last handle closes.
bool mark_for_deletion(HANDLE file, bool on) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

Failure write_failure(const std::string& what, const fs::path& path, DWORD error) {
  return failure("cannot write " + shown(path) + ": " + what +
                 std::system_category().message(static_cast<int>(error)));
}

}  // namespace

namespace {

// The identity of the folder at `path`, or false.
bool folder_identity(const fs::path& path, FileIdentity& out, UniqueHandle* kept = nullptr) {
  UniqueHandle folder(CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known =
      GetFileInformationByHandle(folder.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  if (known)
    out = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  if (known && kept) *kept = std::move(folder);
  return known;
}

// Whether `path` or a folder above it, by its spelling, is `target`.
bool spelt_within(fs::path path, const FileIdentity& target) {
  for (;; path = path.parent_path()) {
    FileIdentity here;
    if (folder_identity(path, here) && here == target) return true;
    if (!path.has_relative_path() || path.parent_path() == path) return false;
  }
}

}  // namespace

bool lies_within(const fs::path& folder, const FileIdentity& target) {
  // The full path as Windows makes it (letter case aside, trailing dots and spaces dropped,
  // ".." taken away), climbed folder by folder; and, since a junction or a mapped drive on
  // the way leads elsewhere, the folder's own final path climbed the same way.
  // A path in the extended-length form is full already (and the C++ library's absolute()
  // would take it apart).
  std::error_code ec;
  const fs::path full = plain_path(folder) != folder ? folder : fs::absolute(folder, ec).lexically_normal();
  if (ec) return false;
  if (spelt_within(full, target)) return true;
  UniqueHandle opened;
  FileIdentity here;
  fs::path existing = full;
  while (!folder_identity(existing, here, &opened)) {
    if (!existing.has_relative_path() || existing.parent_path() == existing) return false;
    existing = existing.parent_path();
  }
  std::wstring final_path(32768, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(opened.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  opened.reset();
  if (length == 0 || length >= final_path.size()) return false;
  final_path.resize(length);
  return spelt_within(fs::path(final_path), target);
}

PendingOutput::PendingOutput(const fs::path& output_path) : output(output_path) {}

PendingOutput::PendingOutput(const FolderHandle& in, const std::string& utf8_name,
                             const fs::path& output_path)
    : output(output_path), folder(&in), name(utf8_name) {}

Expected<void> PendingOutput::open() {
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(remove_pending, TRUE);
  const fs::path where = folder                         ? folder->path
                         : output.parent_path().empty() ? fs::path(".")
                                                        : output.parent_path();
  for (unsigned attempt = 0;; ++attempt) {
    const std::wstring unique = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
    // A file of --extract gets a name of fixed length, whatever the length of its own.
    const fs::path name = where / (folder ? L".vantoria-pack-extract-" + unique + L".partial"
                                          : L"." + output.filename().wstring() + L"." + unique + L".partial");
    if (name.native().size() >= std::size(pending_path))
      return write_failure("", output, ERROR_FILENAME_EXCED_RANGE);
    UniqueHandle file(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!file) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS && attempt < 100) continue;
      return write_failure("cannot create a file beside it: ", output, error);
    }
    pending_marked =
        mark_for_deletion(file.get(), true);  // a file system may refuse: the handler then removes it
    fd = descriptor_of(std::move(file), _O_BINARY);
    if (fd < 0) {
      DeleteFileW(name.c_str());
      return write_failure("cannot create a file beside it: ", output, ERROR_TOO_MANY_OPEN_FILES);
    }
    temporary = name;
    wcscpy(pending_path, name.c_str());
    pending_armed = true;
    return {};
  }
}

PendingOutput::~PendingOutput() {
  if (fd >= 0) _close(fd);
  if (!temporary.empty()) DeleteFileW(temporary.c_str());
  pending_armed = false;
}

Expected<void> PendingOutput::commit() {
  if (!folder && _commit(fd) != 0) return write_failure("", output, GetLastError());
  if (pending_marked && !mark_for_deletion(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), false)) {
    return write_failure("cannot keep the finished file: ", output, GetLastError());
  }
  _close(fd);
  fd = -1;
  // The finished file is an ordinary one: no longer hidden.
  SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
  const fs::path final = folder ? folder->path / path_from_utf8(name) : output;
  // A link or mount point where --extract writes a file is left alone, not replaced.
  const DWORD attributes = folder ? GetFileAttributesW(final.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return failure("cannot write " + shown(output) +
                   ": it is a link or a mount point, which is not replaced");
  }
  if (!MoveFileExW(temporary.c_str(), final.c_str(),
                   folder ? MOVEFILE_REPLACE_EXISTING : MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return write_failure("", output, GetLastError());
  }
  temporary.clear();
  pending_armed = false;
  return {};
}

void end_without_output(std::string_view line) {
  // An unnamed output is marked for deletion and goes with the process.
  if (pending_armed) DeleteFileW(pending_path);
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
  TerminateProcess(GetCurrentProcess(), 1);
  ExitProcess(1);
}

}  // namespace pack
