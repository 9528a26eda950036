// The digest test of several entries at once: the existing files of up to eight entries are
// read in pieces round-robin and hashed side by side in the lanes of one register
// (payload/md5_lanes.h); a file that ends early makes room for the next entry, and each
// result is held until its entry's turn, in image order.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "launcher/write_entry.h"
#include "payload/bin_reader.h"

namespace launcher {
using namespace payload;

// Starts the window over the entries; those whose `passed` flag is set (the fast start's
// trusted ones) are never opened. `passed` may be empty, and must outlive the window.
void begin_digest_window(const BinReader& reader, std::u16string_view install_dir,
                         const std::vector<unsigned char>& passed);

// What the digest test found for entry `index`, which must be the next entry to be written,
// in image order: hashed to its end, with later entries hashed alongside. Null when the
// window did not look at it (write_entry then does). Unless the look shows the file holding
// the entry's content - a skip, which changes nothing on disk - what the window holds for
// later entries is dropped: a write may change what their names reach, so they are opened
// and hashed again. Windows only.
const EntryLook* look_for_entry(std::size_t index);

// Closes what the window holds and gives back its buffers.
void end_digest_window();

}  // namespace launcher
