// How Windows reads a file name: the names it takes for devices, the endings it starts through cmd.exe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace payload {
// Whether Windows opens a device for the path component `component` (UTF-8) instead of a
// file: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 (and COM/LPT with a superscript 1, 2 or
// 3), CONIN$ and CONOUT$, in any letter case, alone or followed by an extension, with
// trailing dots and spaces, and with spaces before the extension ("nul .txt").
bool is_dos_device_name(std::string_view component);

// Why Windows cannot hold the path component `component` (UTF-8) as a file or folder name
// of its own, or nothing when it can: empty, "." or "..", a "\" or ":" (a separator, a
// drive or a data stream), one of < > " | ? * or a control character, a trailing dot or
// space (Windows drops them), spaces only, or a device name.
std::optional<std::string> windows_name_fault(std::string_view component);

// Whether Windows takes the path component `component` (UTF-8) for `name` (ASCII): the same
// letters in any case, trailing dots and spaces dropped. Besides ASCII's own, "\u0131" and
// "\u017F" count as "i" and "s", whose capitals (I and S) they have.
bool windows_reads_as(std::string_view component, std::string_view name);

// Whether Windows starts `path` through cmd.exe: it ends in ".bat" or ".cmd", letter
// case, trailing dots and spaces aside. The UTF-8 form reads the same ASCII endings.
bool is_batch_file(std::u16string_view path);
bool is_batch_file(std::string_view path);

}  // namespace payload
