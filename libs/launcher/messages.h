// Messages on the standard streams, the fatal error report and the fail-fast end.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

#include "payload/failure.h"

namespace launcher {
using namespace payload;

// The two fixed sentences that several fatal errors share.
inline constexpr std::string_view failed_result_message =
    "an operation the launcher cannot do without failed";
inline constexpr std::string_view missing_value_message = "a value the launcher cannot do without is missing";

// One line ending in "\n" to standard output (line-buffered), unless progress lines are
// kept off it (set_progress_lines).
void print_message(std::string_view text);
// Whether print_message writes: a console launcher leaves standard output to its program.
void set_progress_lines(bool shown);
// One line ending in "\n" to standard error (unbuffered).
void print_error_message(std::string_view text);

// Writes the fatal error report to standard error and ends the process at once.
[[noreturn]] void fatal_error(std::string_view message,
                              payload::CodePlace where = std::source_location::current());
// The same report for a failure that portable code handed back: its message, and the
// place of the check that found it.
[[noreturn]] inline void fatal_error(const Failure& failed) { fatal_error(failed.message, failed.where); }

// Reports a failed allocation of `size` bytes and ends the process like a fatal error.
[[noreturn]] void allocation_failed(std::size_t size);

// The two lines of the fatal error report, without the stream handling.
std::string fatal_report_first_line(std::string_view message, payload::CodePlace where);
inline constexpr std::string_view fatal_report_note =
    "note: the launcher records no stack trace; the location above is where it stopped\n";

}  // namespace launcher
