// Loads shell32 and ole32 the way the launcher does on systems without the DLL search
// flags (their full System32 paths), and the usual way, and prints for each whether the
// functions the launcher needs were found: "by-path 1" and "flags 1" when they were.
#include <cstdio>

#include "launcher/system_library.h"

using namespace payload;
using namespace launcher;

namespace {

bool finds_both(HMODULE (*load)(const wchar_t*)) {
  HMODULE shell32 = load(L"shell32.dll");
  HMODULE ole32 = load(L"ole32.dll");
  const bool found = shell32 && ole32 && GetProcAddress(shell32, "SHGetKnownFolderPath") &&
                     GetProcAddress(ole32, "CoTaskMemFree");
  if (shell32) FreeLibrary(shell32);
  if (ole32) FreeLibrary(ole32);
  return found;
}

}  // namespace

int wmain() {
  std::printf("by-path %d\n", finds_both(load_system_library_by_path) ? 1 : 0);
  std::printf("flags %d\n", finds_both(load_system_library) ? 1 : 0);
  HMODULE missing = load_system_library_by_path(L"no-such-library-here.dll");
  std::printf("missing %d\n", missing ? 1 : 0);
  return 0;
}
