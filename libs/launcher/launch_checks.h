// What the launch refuses before it starts anything: command lines that Windows would
// cut, and batch-file arguments that cmd.exe would run as commands.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {
// The most UTF-16 units CreateProcessW takes for a command line: 32767 with its closing
// NUL (the length of a process's command line is kept in 16 bits, in bytes).
inline constexpr std::size_t longest_command_line = 32766;

// cmd.exe reads the whole command line again, so that these characters in an argument can
// end it and start another command: % ! ^ & | < > ( ) ", and every control character.
bool is_batch_special(char c);

// Why the launch must not go ahead, or nothing: the reason is the end of the
// "failed to execute" message. The arguments are UTF-8.
std::optional<std::string> launch_refusal(std::u16string_view launch_path,
                                          const std::vector<std::string>& args,
                                          std::size_t command_line_length);

}  // namespace launcher
