// Starting the unpacked program and waiting for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/payload.h"

namespace launcher {
// Prints "executing " + the launch path, starts the program at the launch path with the
// packed arguments (own.args, filled in) before the forwarded ones, the packed variables
// and VANTORIA_APPNAME in its environment and the packed working folder (the launcher's
// own when there is none), and returns its exit code once it has ended. `install_dir` (the
// folder the program runs from) fills in {install_dir}, `app_dir` (the application's
// stable folder) {app_dir}; they differ for side-by-side versions. A console launcher
// leaves Ctrl+C and Ctrl+Break to the program while it runs (ignores_console_event). Every
// failure is a fatal error. Windows only.
std::uint32_t launch_program(const std::u16string& launch_path, std::u16string_view install_dir,
                             std::u16string_view app_dir, std::vector<std::string> forwarded_args,
                             const OwnSettings& own);

}  // namespace launcher
