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
// The variables of `extra` ("NAME=value" strings, in order) take the place of the
// launcher's own of the same names, before VANTORIA_APPNAME is set.
std::optional<std::u16string> child_environment_block(const char16_t* current, std::u16string_view app_name,
                                                      const std::vector<std::u16string>& extra = {});

// The value of the variable `name` (any letter case) in an environment block; nothing when
// it is unset or the block is null.
std::optional<std::u16string_view> variable_value(const char16_t* block, std::u16string_view name);

// What a launch setting's placeholders stand for.
struct TemplateValues {
  std::u16string_view install_dir;   // the folder the program runs from
  std::u16string_view app_dir;       // the application's stable folder
  std::u16string_view launcher_dir;  // the launcher's own folder
  const char16_t* environment = nullptr;  // the launcher's own, for {env:NAME}
};

// `text` (UTF-8, a template the settings' checks passed) with every placeholder filled in
// and "{{" and "}}" made single braces; an unset variable is empty.
std::u16string fill_template(std::string_view text, const TemplateValues& values);

}  // namespace launcher
