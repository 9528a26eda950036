#include "launcher/win.h"

#include "launcher/messages.h"
#include "launcher/one_line.h"
#include "payload/utf.h"

namespace launcher {
using namespace payload;

std::string describe_windows_error(DWORD code, std::u16string_view subject) {
  wchar_t* text = nullptr;
  // With no arguments to insert, a "%1" must stay in the text for with_subject. ALLOCATE_BUFFER
  // makes the function store a pointer, hence the cast of `&text`; on failure it stays null.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const UniqueLocal<wchar_t> owned(text);
  // Some system messages run over several lines; the report keeps to one.
  std::string description = one_line(text ? utf16_to_utf8_lossy(as_u16(text, length)) : std::string());
  if (!subject.empty()) description = with_subject(description, utf16_to_utf8_lossy(subject));
  if (description.empty()) description = "unknown error";
  return description + " (Windows error " + std::to_string(code) + ")";
}

void fatal_windows_error(DWORD code, payload::CodePlace where) {
  fatal_error(std::string(failed_result_message) + ": " + describe_windows_error(code), where);
}

}  // namespace launcher
