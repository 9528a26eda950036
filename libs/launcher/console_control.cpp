/*
 * Tells the two keyboard interrupts apart from every other console event.
 */
#include "launcher/console_control.h"

namespace launcher {

bool ignores_console_event(std::uint32_t event) {
  return event == control_c_event || event == control_break_event;
}

}  // namespace launcher
