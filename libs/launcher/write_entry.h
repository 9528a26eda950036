// Bringing one unpacked file up to date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/decompress.h"
#include "payload/bin_reader.h"

namespace launcher {
using namespace payload;

// How an entry's step ended, when it did not end the run.
enum class EntryOutcome {
  skipped,     // the file already held the entry's content
  written,     // the file now holds it
  passed_over  // an existing file that could not be replaced: left as it was
};

// What the digest test found for an entry ahead of its turn (digest_window.h): the file
// opened for reading or the error of the open, and, when it opened, its digest or the error
// of the read that failed.
struct EntryLook {
  std::uint32_t open_error = 0;
  std::uint32_t read_error = 0;
  std::string digest;
};

// Brings the entry's file below `install_dir` up to date: left alone when its MD5 matches
// the entry's digest, otherwise decoded and written - a missing file created, an existing
// one replaced by a new file moved over its name. An existing file that cannot be
// replaced (read-only, in use) is passed over with a line that says why; an existing file
// that cannot be read, a stream that cannot be decoded, or a file that cannot be created
// or written whole ends the run. Windows only.
//
// `ahead` is what was found out before the entry's turn, taken in place of looking again:
// by another thread, whether the file was there and its digest (when `looked`) and the entry
// decoded (when `content` is given); by the digest window (digest_window.h), its `look`.
struct EntryAhead {
  bool looked = false;
  bool exists = false;
  std::string file_digest;
  const Expected<DecodedContent>* content = nullptr;
  const EntryLook* look = nullptr;
};
EntryOutcome write_entry(const PayloadEntry& entry, std::u16string_view install_dir,
                         const EntryAhead& ahead = {});

// Whether write_entry opens the entry's name for the digest test at all: not when this run
// made its folder and no entry has put the name there. Windows only.
bool opens_for_digest(const PayloadEntry& entry, std::u16string_view install_dir);

// The line of an entry whose file already holds its content.
void print_skip_line(const PayloadEntry& entry);

// Gives back what the extraction keeps from one entry to the next (the buffer pool, the
// record of the folders it made), so that none of it is held while the program runs.
void end_extraction();

}  // namespace launcher
