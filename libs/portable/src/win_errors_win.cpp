/*
 * Builds a readable text from a Windows error code, always ending in the number, and hands it to
 * fatal_error with the caller's source location.
 */
#include "win.h"

#include "messages.h"
#include "utf.h"

std::string describe_windows_error(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // FormatMessageW allocates this buffer itself, so the caller has to free it.
  const UniqueLocal<wchar_t> owned(text);
  std::u16string_view view = text ? as_u16(text, length) : std::u16string_view{};
  // System texts usually end in CR LF, which would split the line before the code appended below.
  while (!view.empty() && (view.back() == u'\r' || view.back() == u'\n' || view.back() == u' ')) {
    view.remove_suffix(1);
  }
  const std::string description = view.empty() ? "unknown error" : utf16_to_utf8_lossy(view);
  return description + " (Windows error " + std::to_string(code) + ")";
}

void fatal_windows_error(DWORD code, std::source_location where) {
  fatal_error(std::string(failed_result_message) + ": " + describe_windows_error(code), where);
}
