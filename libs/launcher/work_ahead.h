// Threads that work ahead of the main thread's turn at each entry (on request, for a
// launcher packed with threads): they hash the entry's existing file and decode the entry
// when the file does not already hold it. The main thread alone prints, creates, writes
// and decides, entry by entry in image order, with what they found, so that the lines, the
// files and the order of what is done are those of a run without them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "launcher/side_by_side.h"
#include "launcher/write_entry.h"
#include "payload/bin_reader.h"

namespace launcher {
using namespace payload;

// Starts the threads over the entries of `reader` below `install_dir` that `trusted` (one
// byte per entry, or empty) does not mark; `threads` is the settings' field: 0 starts none,
// otherwise a count or threads_auto. Windows only.
void start_work_ahead(const BinReader& reader, std::u16string_view install_dir,
                      std::span<const unsigned char> trusted, unsigned threads);

// The turn of entry `index`, on the main thread, in image order: write_entry with what the
// threads found out for it, or without it when no threads run. A failure that a thread met
// (an allocation among them) ends the run here, at the entry's turn. With `side` (a
// side-by-side launcher's versions), a file missing from the version folder is first taken
// from another version (copy_from_other_version) and only otherwise written. Without
// threads, `look` is what the digest window found for the entry, or null.
EntryOutcome write_entry_in_turn(std::size_t index, const PayloadEntry& entry, std::u16string_view install_dir,
                                 const SideBySide* side = nullptr, const EntryLook* look = nullptr);

// Once every entry has had its turn: ends the threads and gives back their memory.
void stop_work_ahead();

// Where an allocation has failed: on a thread working ahead, leaves the failure to its
// entry's turn and ends that thread; on the main thread it returns.
void carry_allocation_failure(std::size_t size);

}  // namespace launcher
