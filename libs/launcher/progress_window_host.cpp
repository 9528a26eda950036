// The host build's stand-in for the progress window: the portable decoder reports its
// progress to it, and native builds have no window.
#include "launcher/progress_window.h"

namespace launcher {
void begin_progress_window(const BinReader&, std::u16string_view, std::string_view) {}
void progress_entry(std::uint64_t) {}
void progress_within(std::uint64_t, std::uint64_t) {}
void pump_progress_window() {}
void end_progress_window() {}
void show_fatal_in_progress_window(std::string_view) {}

}  // namespace launcher
