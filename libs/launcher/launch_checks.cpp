/*
 * Decides whether a launch may go ahead and words the reason when it may not. For a batch file the
 * arguments are checked byte by byte before the length is looked at, so a special character is
 * reported first.
 */
#include "launcher/launch_checks.h"

#include "payload/debug_form.h"
#include "payload/utf.h"
#include "payload/windows_names.h"

namespace launcher {
using namespace payload;

bool is_batch_special(char c) {
  // Unsigned, because a UTF-8 byte from 0x80 up would be negative as a signed char and count as a
  // control character.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F ||
         std::u16string_view(u"%!^&|<>()\"").find(byte) != std::u16string_view::npos;
}

std::optional<std::string> launch_refusal(std::u16string_view launch_path,
                                          const std::vector<std::string>& args,
                                          std::size_t command_line_length) {
  if (is_batch_file(launch_path)) {
    for (const std::string& arg : args) {
      for (const char c : arg) {
        if (!is_batch_special(c)) continue;
        return "the program is a batch file, and its argument " + debug_form(utf8_to_utf16(arg)) + " holds " +
               debug_form(std::u16string(1, static_cast<char16_t>(static_cast<unsigned char>(c)))) +
               ", which cmd.exe could take as part of a command";
      }
    }
  }
  // The length leaves out the closing NUL: 32766 units pass, 32767 are refused.
  if (command_line_length > longest_command_line) {
    return "its command line would be " + std::to_string(command_line_length) +
           " characters long, more than the " + std::to_string(longest_command_line) + " Windows can hold";
  }
  return std::nullopt;
}

}  // namespace launcher
