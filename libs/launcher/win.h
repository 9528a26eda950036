// Helpers for the Win32 API, shared by the launcher's Windows-only files; the owners both
// programs use are in windows/win.h.
#pragma once

#include <windows.h>

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "payload/failure.h"
#include "windows/win.h"

namespace launcher {
using namespace payload;
using namespace windows;

// A function of a loaded module, looked up by name; null when either is missing.
template <typename Function>
Function find_function(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The system's message text for a Windows error code, on one line, with the code itself;
// a "%1" in it names `subject` (the path the failed call was about), when given.
std::string describe_windows_error(DWORD code, std::u16string_view subject = {});

// The fatal error for a Windows call the launcher cannot do without: the failed-result
// message, then the description of `code`.
[[noreturn]] void fatal_windows_error(DWORD code, payload::CodePlace where = std::source_location::current());

// The text that a Win32 function writes into a caller's buffer, read whole: `call(buffer,
// capacity)` calls the function and returns what it returns - 0 for a failure, a length
// below the capacity for text that fits, and otherwise (the text was cut, or the size it
// needs) at least the capacity, whereupon the buffer grows and the call is made again.
// Nothing on failure, with GetLastError telling why; a 0 that sets no error is empty text.
// Windows paths are at most 32,767 units, so a text that needs more is a failure too.
template <typename Call>
std::optional<std::u16string> read_growing_text(Call call, std::size_t capacity = MAX_PATH) {
  std::u16string text(capacity, u'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const std::size_t length = call(reinterpret_cast<wchar_t*>(text.data()), static_cast<DWORD>(text.size()));
    if (length == 0) {
      if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::u16string();
    }
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    const std::size_t larger = length > text.size() ? length : text.size() * 2;
    if (larger > 0x10000) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return std::nullopt;
    }
    text.resize(larger);
  }
}

// The full path of the running program's file, read whole however long it is; nothing
// when it cannot be had (GetLastError tells why).
inline std::optional<std::u16string> own_module_file() {
  return read_growing_text(
      [](wchar_t* buffer, DWORD capacity) { return GetModuleFileNameW(nullptr, buffer, capacity); }, 512);
}

}  // namespace launcher
