#include "windows/long_path.h"
#include "windows/win.h"

namespace windows {
std::u16string file_system_path(std::u16string_view path, std::size_t from) {
  if (path.starts_with(u"\\\\?\\") || path.starts_with(u"\\??\\")) return extended_length_path(path);
  if (path.size() < from) return std::u16string(path);
  const std::u16string text(path);
  std::u16string full(path.size() + 16, u'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(wide(text), static_cast<DWORD>(full.size()),
                                          reinterpret_cast<wchar_t*>(full.data()), nullptr);
    // Without a full path the plain one is the best there is; the call that uses it reports.
    if (length == 0) return text;
    if (length < full.size()) {
      full.resize(length);
      return extended_length_path(full);
    }
    full.resize(length);  // the size needed, its NUL included
  }
}

}  // namespace windows
