// What a console launcher does with the console's control events while its program runs.
#pragma once

#include <cstdint>

namespace launcher {

// The console's control events, as Windows numbers them.
enum ConsoleEvent : std::uint32_t {
  control_c_event = 0,
  control_break_event = 1,
  control_close_event = 2,
  control_logoff_event = 5,
  control_shutdown_event = 6,
};

// Whether the launcher takes `event` as handled, so that it lives on: Ctrl+C and Ctrl+Break
// reach the program too, which sits on the same console and decides what they mean, and the
// launcher waits to end with its status. Anything else (the console closed, the user
// logging off) is left to the default handler, which ends the launcher.
bool ignores_console_event(std::uint32_t event);

}  // namespace launcher
