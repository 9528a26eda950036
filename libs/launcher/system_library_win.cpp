#include <string>

#include "launcher/system_library.h"

namespace launcher {
namespace {

using SetDefaultDirectories = BOOL(WINAPI*)(DWORD);

// Looked up rather than imported: a missing import would stop the launcher from loading.
SetDefaultDirectories set_default_dll_directories() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return nullptr;
  return reinterpret_cast<SetDefaultDirectories>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
}

}  // namespace

void restrict_dll_search() {
  if (const SetDefaultDirectories set = set_default_dll_directories()) set(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE load_system_library(const wchar_t* name) {
  // The search flags came with SetDefaultDllDirectories.
  if (set_default_dll_directories()) return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return load_system_library_by_path(name);
}

HMODULE load_system_library_by_path(const wchar_t* name) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
    if (length == 0) return nullptr;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length);  // the size needed, its NUL included
  }
  if (path.empty() || path.back() != L'\\') path += L'\\';
  path += name;
  // The DLL's own imports are then looked for beside it, in System32, too.
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace launcher
