// Finding the local application-data folder.
//
// shell32 and ole32 are loaded at run time from System32 only (system_library), so the
// import table stays with kernel32 and the C runtime and no DLL beside the launcher is ever
// picked up.
#include <cstddef>
#include <optional>
#include <string>

#include "launcher/install_dir.h"
#include "launcher/system_library.h"
#include "launcher/win.h"
#include "payload/launcher_settings.h"
#include "payload/path.h"
#include "windows/long_path.h"

namespace launcher {
using namespace payload;

namespace {

UniqueModule load_owned_system_library(const wchar_t* name) {
  return UniqueModule(load_system_library(name));
}

using GetKnownFolderPath = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, wchar_t**);
using TaskMemFree = void(WINAPI*)(void*);

// The shell's string, freed with CoTaskMemFree whatever the lookup answered.
struct CoTaskString {
  wchar_t* text = nullptr;
  TaskMemFree free;
  explicit CoTaskString(TaskMemFree f) : free(f) {}
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { free(text); }
};

// {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}
constexpr GUID local_app_data_folder = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

}  // namespace

std::optional<std::u16string> local_app_data_dir() {
  const UniqueModule shell32 = load_owned_system_library(L"shell32.dll");
  const UniqueModule ole32 = load_owned_system_library(L"ole32.dll");
  auto get_path = find_function<GetKnownFolderPath>(shell32.get(), "SHGetKnownFolderPath");
  auto task_free = find_function<TaskMemFree>(ole32.get(), "CoTaskMemFree");
  // Without the free function the shell's buffer could not be given back: no lookup then.
  if (!get_path || !task_free) return std::nullopt;

  CoTaskString path(task_free);
  if (get_path(local_app_data_folder, 0, nullptr, &path.text) != S_OK || !path.text) return std::nullopt;
  return std::u16string(as_u16(path.text, static_cast<std::size_t>(lstrlenW(path.text))));
}

void make_owned_install_dir(const std::u16string& install_dir, bool emptied) {
  if (!CreateDirectoryW(wide(file_system_path(install_dir)), nullptr) && !emptied) return;
  // Its name is all that counts. A marker that cannot be made leaves the folder unmarked:
  // its clean reinstall then only replaces the packed files, which loses nothing.
  const std::u16string marker = join_path(install_dir, owner_marker_wide_name);
  const UniqueHandle made(CreateFileW(wide(file_system_path(marker)), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN, nullptr));
}

}  // namespace launcher
