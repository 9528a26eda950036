// Owners of what the Win32 API hands out, and the views between its wide text and UTF-16,
// for the Windows files of both programs.
#pragma once

#include <io.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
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

// Hands a file's handle over to a C runtime descriptor (`flags` as for _open_osfhandle),
// which then owns it; -1, the handle closed, when the runtime has no descriptor to give.
inline int descriptor_of(UniqueHandle handle, int flags) {
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle.get()), flags);
  if (fd >= 0) handle.take();
  return fd;
}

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
