// The opt-in progress window of a windowed launcher: shown when bringing the files up to
// date has not ended half a second after the run began, driven from the extraction's own
// loops on the main thread, closed before the program starts.
#pragma once

#include <cstdint>
#include <string_view>

#include "payload/bin_reader.h"

namespace launcher {
using namespace payload;

// Starts watching the extraction of the reader's entries into `install_dir`, before
// anything has made that folder: the window's line says "Installing" when it is not there
// yet, "Updating" when it is; `install_name` is the folder's name. Nothing is shown, loaded
// or created yet. A launcher started hidden never shows the window.
void begin_progress_window(const BinReader& reader, std::u16string_view install_dir,
                           std::string_view install_name);

// The entry before done, and the next one begun: the bar counts packed bytes, and this one
// has `packed_size` of them.
void progress_entry(std::uint64_t packed_size);

// `done` of `of` of the current entry's work handled (decoding is its first half, writing
// its second); pumps the window when due.
void progress_within(std::uint64_t done, std::uint64_t of);

// Shows the window once it is due, and answers its messages when the last answer is older
// than the pump interval. Cheap when nothing is due; for every long wait of the main thread.
void pump_progress_window();

// Closes the window, if it was shown, before the program starts.
void end_progress_window();

// For the fatal error report: shows `message` in a message box when the window is up, so
// that a windowed launcher's report is seen on the desktop too.
void show_fatal_in_progress_window(std::string_view message);

// Every function above does nothing unless begin_progress_window was called, and all of
// them belong to the main thread.

}  // namespace launcher
