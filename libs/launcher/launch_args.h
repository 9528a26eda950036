// What the launched program is given: its command line and its environment block.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {
// Appends one argument so that CommandLineToArgvW and the C runtime give it back
// unchanged: quoted only when empty or holding a blank, 2n+1 backslashes before a literal
// quote, a closing run of n backslashes doubled inside quotes.
void append_encoded_argument(std::u16string& command_line, std::u16string_view arg);

// The launch path in double quotes (as it is: it holds no quote), then one space and the
// encoded form of each argument. The arguments are UTF-8.
std::u16string child_command_line(std::u16string_view launch_path, const std::vector<std::string>& args);

// The last component of a path, unchanged; nothing when there is none that is a plain
// name (an empty path, a bare drive, a path ending in "." or "..").
std::optional<std::u16string_view> file_name_of(std::u16string_view path);

// A Unicode environment block for the child: every variable of `current` (a block as
// GetEnvironmentStringsW gives it - strings ending in NUL, then one more NUL) with
// VANTORIA_APPNAME set to `app_name`, replacing a variable of that name in any letter
// case. Variables are ordered by name without regard to case; ASCII letters are folded,
// other units compare as they are. Nothing when `current` is null: the launcher's
// environment could not be read, and a program started with VANTORIA_APPNAME alone would
// run without the user's PATH, TEMP and the rest.
std::optional<std::u16string> child_environment_block(const char16_t* current, std::u16string_view app_name);

}  // namespace launcher
