// Starting the unpacked program and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace launcher {
// Prints "executing " + the launch path, starts the program at the launch path with the
// forwarded arguments and VANTORIA_APPNAME in its environment, and returns once it has
// ended, whatever its exit code. Every failure is a fatal error. Windows only.
void launch_program(const std::u16string& launch_path, const std::vector<std::string>& forwarded_args);

}  // namespace launcher
