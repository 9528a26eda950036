// Starting the unpacked program and waiting for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {
// Prints "executing " + the launch path, starts the program at the launch path with the
// forwarded arguments and VANTORIA_APPNAME in its environment, and returns its exit code
// once it has ended. A console launcher leaves Ctrl+C and Ctrl+Break to the program while
// it runs (ignores_console_event). Every failure is a fatal error. Windows only.
std::uint32_t launch_program(const std::u16string& launch_path,
                             const std::vector<std::string>& forwarded_args, bool console);

}  // namespace launcher
