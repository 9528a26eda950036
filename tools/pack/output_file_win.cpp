// The output's temporary file on Windows: created exclusively beside the output and marked
// for deletion while it is open, so that Windows removes it however the process ends; the
// mark is taken off just before the file is moved over the output. Where the mark cannot be
// set, the file is removed on failure and on Ctrl+C or a closed console.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <system_error>

#include "pack/output_file.h"
#include "pack/pack_names.h"

namespace pack {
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
  return failure("cannot write " + printable(path.string()) + ": " + what +
                 std::system_category().message(static_cast<int>(error)));
}

}  // namespace

PendingOutput::PendingOutput(const fs::path& output_path) : output(output_path) {}

Expected<void> PendingOutput::open() {
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(remove_pending, TRUE);
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  for (unsigned attempt = 0;; ++attempt) {
    const fs::path name =
        folder / (L"." + output.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(attempt) + L".partial");
    if (name.native().size() >= std::size(pending_path))
      return write_failure("", output, ERROR_FILENAME_EXCED_RANGE);
    HANDLE file =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS && attempt < 100) continue;
      return write_failure("cannot create a file beside it: ", output, error);
    }
    pending_marked = mark_for_deletion(file, true);  // a file system may refuse: the handler then removes it
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    if (fd < 0) {
      CloseHandle(file);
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
  if (_commit(fd) != 0) return write_failure("", output, GetLastError());
  if (pending_marked && !mark_for_deletion(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), false)) {
    return write_failure("cannot keep the finished file: ", output, GetLastError());
  }
  _close(fd);
  fd = -1;
  // The finished file is an ordinary one: no longer hidden.
  SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!MoveFileExW(temporary.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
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
