#include <string>

#include "command_line.h"
#include "win.h"

namespace {

// The full path of the running program, or empty when it cannot be had. The buffer grows
// until the path fits, since long paths may exceed MAX_PATH.
std::u16string own_module_path() {
  std::u16string path(MAX_PATH, u'\0');
  // Windows paths are at most 32767 units; a result that does not fit in twice that is no path.
  while (path.size() <= 0x10000) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()), size);
    if (length == 0) return {};
    if (length < size) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
  return {};
}

}  // namespace

Arguments read_arguments() {
  const auto* command_line = reinterpret_cast<const char16_t*>(GetCommandLineW());
  std::u16string own_path;
  if (needs_own_path(command_line)) own_path = own_module_path();
  return to_arguments(split_command_line(command_line, std::move(own_path)));
}
