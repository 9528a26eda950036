// The window of the digest test: which entries are open, their pieces, and their results
// held until their turn.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/buffer_pool.h"
#include "launcher/digest_window.h"
#include "launcher/progress_window.h"
#include "launcher/win.h"
#include "payload/md5.h"
#include "payload/md5_lanes.h"
#include "payload/path.h"
#include "payload/utf.h"
#include "windows/long_path.h"

namespace launcher {
using namespace payload;

namespace {

// Each file in flight is read through a buffer of this size: eight of them stay in the
// processor's cache between the read and the hash.
constexpr std::size_t window_piece_size = std::size_t{64} << 10;

struct Slot {
  std::size_t entry = 0;
  UniqueHandle file;  // open while it is being read
  Md5 md5;
  EntryLook look;
  std::uint64_t left = 0;  // bytes the file had left to read when it was opened, as far as known
  bool done = false;       // its look is complete
};

// Results held for their turn, at most: a large file keeps the lanes busy with the files
// after it, whose digests wait for it.
constexpr std::size_t most_held = 1024;

struct Window {
  const BinReader* reader = nullptr;
  std::u16string install_dir;
  const std::vector<unsigned char>* passed = nullptr;
  std::vector<Slot> slots;  // from `head` on, in image order: the oldest first
  std::size_t head = 0;
  std::size_t next = 0;       // the next entry to open
  std::size_t in_flight = 0;  // slots still being read
  bool stopped = false;       // an entry the window does not take is next: nothing opens beyond it
  // How many entries may be read at once: one after a write, doubled by each skip. A run
  // that writes most files then opens each only once; a run that skips them fills the
  // lanes. The cost of a file that differs: what was read ahead meanwhile, read again.
  std::size_t depth = 1;
  PoolBuffer pieces[md5_max_lanes];
  EntryLook handed_out;  // the look of the entry whose turn it is
};
Window window;

void fill() {
  const std::vector<PayloadEntry>& entries = window.reader->entries;
  while (!window.stopped && window.in_flight < window.depth &&
         window.slots.size() - window.head < most_held && window.next < entries.size()) {
    const std::size_t index = window.next;
    if (index < window.passed->size() && (*window.passed)[index]) {
      ++window.next;
      continue;
    }
    const PayloadEntry& entry = entries[index];
    // A name that write_entry would not open is left to it, and so is everything after.
    if (!opens_for_digest(entry, window.install_dir)) {
      window.stopped = true;
      break;
    }
    ++window.next;
    Slot& slot = window.slots.emplace_back();
    slot.entry = index;
    const std::u16string target = join_path(window.install_dir, utf8_to_utf16(entry.name));
    slot.file.reset(CreateFileW(wide(file_system_path(target)), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    if (!slot.file) {
      // What follows a name that did not open is decided by write_entry's own steps.
      slot.look.open_error = GetLastError();
      slot.done = true;
      window.stopped = true;
      continue;
    }
    ++window.in_flight;
    LARGE_INTEGER size;
    slot.left =
        GetFileSizeEx(slot.file.get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : UINT64_MAX;
  }
}

// One round: a piece of every file in flight, read in image order, then all of them hashed
// together. A file ends at a short read; a read that fails ends its file with the error.
void hash_round() {
  Md5* streams[md5_max_lanes];
  std::span<const unsigned char> got_pieces[md5_max_lanes];
  Md5 lanes[md5_max_lanes];
  std::size_t busy[md5_max_lanes], count = 0;
  for (std::size_t i = window.head; i < window.slots.size() && count < md5_max_lanes; ++i) {
    Slot& slot = window.slots[i];
    if (slot.done) continue;
    PoolBuffer& buffer = window.pieces[count];
    if (!buffer.get()) buffer = PoolBuffer(run_pool(), window_piece_size);
    // A read asks for no more than the file's length and one byte, so that it ends short at
    // the end: under Wine a read into a larger buffer costs more (measured on 20,000 small
    // files, about 2 % of a second run with pieces of this size).
    const std::size_t request =
        slot.left < window_piece_size ? static_cast<std::size_t>(slot.left) + 1 : window_piece_size;
    DWORD got = 0;
    if (!ReadFile(slot.file.get(), buffer.get(), static_cast<DWORD>(request), &got, nullptr)) {
      slot.look.read_error = GetLastError();
      slot.done = true;
      --window.in_flight;
      slot.file.reset();
      continue;
    }
    streams[count] = &slot.md5;
    lanes[count] = slot.md5;
    got_pieces[count] = {buffer.get(), got};
    busy[count++] = i;
    // A regular file delivers what was asked for until its end; a file that grows meanwhile
    // is read on to wherever its end is then.
    if (got < request) {
      slot.done = true;
      --window.in_flight;
    } else if (request > slot.left) {
      slot.left = UINT64_MAX;  // it had grown: read on in whole pieces
    } else {
      slot.left -= got;
    }
  }
  md5_update_lanes(std::span<Md5>(lanes, count),
                   std::span<const std::span<const unsigned char>>(got_pieces, count));
  for (std::size_t k = 0; k < count; ++k) {
    Slot& slot = window.slots[busy[k]];
    *streams[k] = lanes[k];
    if (slot.done) {
      slot.look.digest = to_hex(slot.md5.finish());
      slot.file.reset();
    }
  }
}

void drop_slots() {
  window.slots.clear();
  window.head = 0;
  window.in_flight = 0;
  window.stopped = false;
  window.depth = 1;
}

}  // namespace

void begin_digest_window(const BinReader& reader, std::u16string_view install_dir,
                         const std::vector<unsigned char>& passed) {
  window.reader = &reader;
  window.install_dir = install_dir;
  window.passed = &passed;
  window.next = 0;
  drop_slots();
}

const EntryLook* look_for_entry(std::size_t index) {
  if (window.head < window.slots.size() && window.slots[window.head].entry != index) drop_slots();
  if (window.head == window.slots.size()) {
    window.slots.clear();
    window.head = 0;
    window.next = index;
  }
  fill();
  if (window.head == window.slots.size()) {
    // write_entry's own steps follow for this name; the window starts again after it.
    window.next = index + 1;
    window.stopped = false;
    window.depth = 1;
    return nullptr;
  }
  while (!window.slots[window.head].done) {
    hash_round();
    pump_progress_window();
    fill();
  }
  window.handed_out = std::move(window.slots[window.head].look);
  if (++window.head == most_held) {
    window.slots.erase(window.slots.begin(), window.slots.begin() + static_cast<std::ptrdiff_t>(window.head));
    window.head = 0;
  }
  const EntryLook& look = window.handed_out;
  const PayloadEntry& entry = window.reader->entries[index];
  if (look.open_error == ERROR_SUCCESS && look.read_error == 0 && look.digest == lossy_utf8(entry.digest)) {
    if (window.depth < md5_max_lanes) window.depth *= 2;
  } else {
    drop_slots();
    window.next = index + 1;
  }
  return &look;
}

void end_digest_window() {
  window.slots.clear();
  for (PoolBuffer& buffer : window.pieces) buffer.reset();
  window.reader = nullptr;
  window.passed = nullptr;
}

}  // namespace launcher
