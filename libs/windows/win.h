// Owners of what the Win32 API hands out, and the views between its wide text and UTF-16,
// for the Windows files of both programs.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "payload/unique_resource.h"

namespace windows {
using namespace payload;

inline void close_handle(HANDLE handle) { CloseHandle(handle); }

// Owns a kernel handle; INVALID_HANDLE_VALUE and null both mean "none".
class UniqueHandle : public UniqueResource<HANDLE, close_handle> {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : UniqueResource(normal(handle)) {}
  void reset(HANDLE handle = nullptr) { UniqueResource::reset(normal(handle)); }

 private:
  static HANDLE normal(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }
};

inline void free_library(HMODULE module) { FreeLibrary(module); }
// A module loaded with LoadLibraryExW.
using UniqueModule = UniqueResource<HMODULE, free_library>;

inline void local_free(void* memory) { LocalFree(memory); }
// Memory that a Windows function allocated with LocalAlloc for its caller.
template <typename T>
using UniqueLocal = UniqueResource<T*, local_free>;

inline const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline std::u16string_view as_u16(const wchar_t* text, std::size_t length) {
  return {reinterpret_cast<const char16_t*>(text), length};
}

}  // namespace windows
