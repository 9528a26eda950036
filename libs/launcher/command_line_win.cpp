#include <string>

#include "launcher/command_line.h"
#include "launcher/messages.h"
#include "launcher/win.h"

namespace launcher {
namespace {

// The full path of the running program, or empty when it cannot be had.
std::u16string own_module_path() {
  std::optional<std::u16string> path = own_module_file();
  return path ? std::move(*path) : std::u16string();
}

}  // namespace

Arguments read_arguments() {
  const auto* command_line = reinterpret_cast<const char16_t*>(GetCommandLineW());
  std::u16string own_path;
  if (needs_own_path(command_line)) own_path = own_module_path();
  Expected<Arguments> arguments = to_arguments(split_command_line(command_line, std::move(own_path)));
  if (!arguments) fatal_error(arguments.error());
  return std::move(*arguments);
}

}  // namespace launcher
