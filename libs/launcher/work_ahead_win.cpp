// Threads that hash and decode entries ahead of the main thread's turn.
//
// A thread claims the next entry in image order, notes how many writes the main thread has
// finished, hashes the entry's file (or finds it missing) and, unless the file already
// holds the entry, decodes the entry into memory. At the entry's turn the main thread takes
// what it found: the decoded content always, a file's digest only when no write has
// finished since it was taken - two names may reach one file, so a write may change what a
// later entry finds - and otherwise it looks again itself, as a run without threads does.
// Whatever the thread could not find out (a file it could not open or read) is left to the
// main thread, which then meets the same failure at the same place; a stream that does not
// decode and an allocation that fails are reported at the entry's turn. So the entries
// after a failing one may have been decoded, but are never written.
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "launcher/brotli_dictionary.h"
#include "launcher/buffer_pool.h"
#include "launcher/content_check.h"
#include "launcher/decompress.h"
#include "launcher/in_flight.h"
#include "launcher/messages.h"
#include "launcher/progress_window.h"
#include "launcher/win.h"
#include "launcher/work_ahead.h"
#include "payload/launcher_settings.h"
#include "payload/md5.h"
#include "payload/path.h"
#include "payload/utf.h"
#include "windows/long_path.h"

namespace launcher {
using namespace payload;

namespace {

constexpr std::size_t none = ~std::size_t{0};
constexpr std::size_t hash_piece_size = std::size_t{256} << 10;
// What a thread keeps of its freed blocks for its next entries; more goes back to the system.
constexpr std::size_t kept_per_thread = 2 * largest_content_block;

enum class Look : unsigned char { none, absent, digest };

struct Slot {
  bool claimed = false;
  bool done = false;
  bool by_thread = false;
  Look look = Look::none;
  std::uint64_t writes_seen = 0;  // the main thread's writes when the thread looked
  std::optional<std::size_t> failed_allocation;
  std::string file_digest;
  std::optional<Expected<DecodedContent>> content;
  unsigned thread = 0;
  std::size_t next_returned = none;  // in its thread's list of contents given back
};

struct Worker {
  BufferPool pool;
  HANDLE handle = nullptr;
  std::size_t current = none;   // the entry it works on
  std::size_t returned = none;  // contents the main thread is done with, for this thread to free
  bool waits_for_room = false;
  bool ended = false;
};

struct WorkAhead {
  bool on = false;
  SRWLOCK lock = SRWLOCK_INIT;
  // Held shared while a thread has a file open, exclusive while the main thread may write:
  // a file open elsewhere may refuse to be replaced, as it may when another program holds it.
  SRWLOCK files = SRWLOCK_INIT;
  CONDITION_VARIABLE room = CONDITION_VARIABLE_INIT;  // the in-flight bound has moved
  HANDLE turn_done = nullptr;                         // the awaited entry is done
  DWORD thread_slot = TLS_OUT_OF_INDEXES;             // a thread's Worker
  const BinReader* reader = nullptr;
  std::u16string install_dir;
  std::span<const unsigned char> trusted;
  std::vector<Slot> slots;
  InFlight bound;
  std::size_t next = 0;        // the first entry no one has claimed
  std::uint64_t writes = 0;    // entries the main thread has finished with a write
  std::size_t awaited = none;  // the entry the main thread waits for
  unsigned waiting_for_room = 0;
  unsigned count = 0;
  Worker* workers = nullptr;  // `count` of them, some perhaps without a thread
};
constinit WorkAhead ahead;

void lock() { AcquireSRWLockExclusive(&ahead.lock); }
void unlock() { ReleaseSRWLockExclusive(&ahead.lock); }

// The contents the main thread has given back to `self`, freed into its pool. Called and
// returns with the lock held; frees without it.
void free_returned(Worker& self) {
  std::size_t i = self.returned;
  if (i == none) return;
  self.returned = none;
  unlock();
  while (i != none) {
    Slot& slot = ahead.slots[i];
    i = slot.next_returned;
    slot.content.reset();
  }
  if (self.pool.kept_bytes > kept_per_thread) pool_trim(self.pool);
  lock();
}

// Whether a thread waits for room for an entry before `entry`: the room goes to the entry
// the main thread comes to first.
bool earlier_entry_waits(std::size_t entry) {
  for (unsigned i = 0; i < ahead.count; ++i) {
    const Worker& other = ahead.workers[i];
    if (other.waits_for_room && other.current < entry) return true;
  }
  return false;
}

// Waits until `entry` may hold `bytes` more decoded bytes, and counts them.
void make_room(Worker& self, std::size_t entry, std::uint64_t bytes) {
  lock();
  for (;;) {
    free_returned(self);
    if (entry == ahead.bound.oldest || (may_hold(ahead.bound, entry, bytes) && !earlier_entry_waits(entry)))
      break;
    self.waits_for_room = true;
    ++ahead.waiting_for_room;
    SleepConditionVariableSRW(&ahead.room, &ahead.lock, INFINITE, 0);
    --ahead.waiting_for_room;
    self.waits_for_room = false;
  }
  hold(ahead.bound, entry, bytes);
  unlock();
}

Expected<DecodedContent> decode_ahead(Worker& self, std::size_t index, const PayloadEntry& entry) {
  EntryDecoding decoding = begin_decoding(entry, self.pool);
  for (;;) {
    make_room(self, index, decoding.chunk_size);
    const Expected<bool> ended = decode_chunk(decoding);
    if (!ended) return ended.error();
    if (*ended) return std::move(decoding.content);
  }
}

// What a thread finds at the entry's name: no file, or its MD5; none when it cannot tell.
// Nothing is allocated while the file is open, so a failed allocation never leaves it so.
Look look_at(const std::u16string& path, const PoolBuffer& piece, std::array<unsigned char, 16>& digest) {
  AcquireSRWLockShared(&ahead.files);
  Look look = Look::none;
  const UniqueHandle file(CreateFileW(wide(path), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  if (file) {
    Md5 md5;
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file.get(), piece.get(), static_cast<DWORD>(hash_piece_size), &got, nullptr)) break;
      md5.update({piece.get(), got});
      if (got < hash_piece_size) {
        digest = md5.finish();
        look = Look::digest;
        break;
      }
    }
  } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
    look = Look::absent;
  }
  ReleaseSRWLockShared(&ahead.files);
  return look;
}

void work_on(Worker& self, std::size_t index) {
  const PayloadEntry& entry = ahead.reader->entries[index];
  Slot& slot = ahead.slots[index];
  {
    const std::u16string path = file_system_path(join_path(ahead.install_dir, utf8_to_utf16(entry.name)));
    const PoolBuffer piece(self.pool, hash_piece_size);
    std::array<unsigned char, 16> digest;
    slot.look = look_at(path, piece, digest);
    if (slot.look == Look::digest) slot.file_digest = to_hex(digest);
  }
  if (slot.look == Look::digest && slot.file_digest == lossy_utf8(entry.digest)) return;
  slot.content.emplace(decode_ahead(self, index, entry));
}

// Wakes the main thread when it waits for `index`. With the lock held.
void mark_done(std::size_t index) {
  ahead.slots[index].done = true;
  if (ahead.awaited == index) SetEvent(ahead.turn_done);
}

DWORD WINAPI work(void* parameter) {
  Worker& self = *static_cast<Worker*>(parameter);
  TlsSetValue(ahead.thread_slot, &self);
  lock();
  for (;;) {
    free_returned(self);
    while (ahead.next < ahead.slots.size() &&
           (ahead.slots[ahead.next].claimed || (!ahead.trusted.empty() && ahead.trusted[ahead.next])))
      ++ahead.next;
    if (ahead.next >= ahead.slots.size()) break;
    const std::size_t index = ahead.next++;
    Slot& slot = ahead.slots[index];
    slot.claimed = slot.by_thread = true;
    slot.thread = static_cast<unsigned>(&self - ahead.workers);
    slot.writes_seen = ahead.writes;
    self.current = index;
    unlock();
    work_on(self, index);
    lock();
    self.current = none;
    mark_done(index);
  }
  self.ended = true;
  unlock();
  return 0;
}

unsigned processors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  const int count = std::popcount(static_cast<std::uint64_t>(process));
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

// The main thread's one wait for the threads: until entry `index` is done. Called and
// returns with the lock held.
void wait_for_turn(std::size_t index) {
  while (!ahead.slots[index].done) {
    ahead.awaited = index;
    unlock();
    wait_pumping_progress_window(ahead.turn_done);
    lock();
  }
  ahead.awaited = none;
}

// Hands a decoded content back to the thread whose pool it came from; one whose thread
// has ended is freed here. Called and returns with the lock held.
void give_back(std::size_t index) {
  Slot& slot = ahead.slots[index];
  if (!slot.content) return;
  Worker& owner = ahead.workers[slot.thread];
  if (!owner.ended) {
    slot.next_returned = owner.returned;
    owner.returned = index;
    return;
  }
  unlock();
  slot.content.reset();
  lock();
}

}  // namespace

void start_work_ahead(const BinReader& reader, std::u16string_view install_dir,
                      std::span<const unsigned char> trusted, unsigned threads) {
  if (threads == 0 || reader.entries.empty()) return;
  if (threads == threads_auto) threads = processors();
  if (threads > most_threads) threads = most_threads;
  // Decoded once here, so that no thread meets it half made.
  ensure_brotli_dictionary();
  ahead.turn_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ahead.thread_slot = TlsAlloc();
  if (!ahead.turn_done || ahead.thread_slot == TLS_OUT_OF_INDEXES) return;
  ahead.reader = &reader;
  ahead.install_dir = install_dir;
  ahead.trusted = trusted;
  ahead.slots.resize(reader.entries.size());
  ahead.bound = make_in_flight(reader.entries.size());
  ahead.workers = new Worker[threads];
  ahead.count = threads;
  ahead.on = true;
  for (unsigned i = 0; i < threads; ++i) {
    Worker& worker = ahead.workers[i];
    worker.handle = CreateThread(nullptr, 0, work, &worker, 0, nullptr);
    // A thread that cannot be made leaves its share to the others and to the main thread.
    if (!worker.handle) {
      lock();
      worker.ended = true;
      unlock();
    }
  }
}

namespace {

// The entry's file taken from another version when it is missing and one has it, else
// brought up to date by write_entry.
EntryOutcome taken_or_written(const PayloadEntry& entry, std::u16string_view install_dir, const EntryAhead& found,
                              const SideBySide* side) {
  if (side && !(found.looked && found.exists) && copy_from_other_version(entry, *side)) return EntryOutcome::written;
  return write_entry(entry, install_dir, found);
}

}  // namespace

EntryOutcome write_entry_in_turn(std::size_t index, const PayloadEntry& entry, std::u16string_view install_dir,
                                 const SideBySide* side, const EntryLook* look) {
  if (!ahead.on) {
    EntryAhead window;
    window.look = look;
    return taken_or_written(entry, install_dir, window, side);
  }
  Slot& slot = ahead.slots[index];
  lock();
  // The entries the fast start passed over are finished too.
  while (ahead.bound.oldest < index) finish(ahead.bound, ahead.bound.oldest);
  if (ahead.waiting_for_room) WakeAllConditionVariable(&ahead.room);
  // An entry no thread has come to yet is the main thread's own.
  if (!slot.claimed) {
    slot.claimed = true;
  } else {
    wait_for_turn(index);
  }
  const bool fresh = slot.writes_seen == ahead.writes;
  unlock();
  if (slot.failed_allocation) allocation_failed(*slot.failed_allocation);
  EntryAhead found;
  if (slot.by_thread) {
    // A file found missing before a write may be there now, but a name believed missing is
    // only ever created: when something is there after all, the create fails and the
    // entry takes the path of a name looked up, as without threads - once the content is
    // known to be good, since a bad one ends the run before the create.
    const bool decoded = slot.content && *slot.content && !content_digest_mismatch(entry, **slot.content);
    found.looked = slot.look == Look::digest ? fresh : slot.look == Look::absent && (fresh || decoded);
    found.exists = slot.look == Look::digest;
    found.file_digest = std::move(slot.file_digest);
    if (slot.content) found.content = &*slot.content;
  }
  // An entry whose file the thread found up to date is only printed; any other may be written.
  const bool may_write = !(found.looked && found.exists && found.file_digest == lossy_utf8(entry.digest));
  if (may_write) AcquireSRWLockExclusive(&ahead.files);
  const EntryOutcome outcome = taken_or_written(entry, install_dir, found, side);
  if (may_write) ReleaseSRWLockExclusive(&ahead.files);
  lock();
  if (outcome != EntryOutcome::skipped) ++ahead.writes;
  finish(ahead.bound, index);
  give_back(index);
  if (ahead.waiting_for_room) WakeAllConditionVariable(&ahead.room);
  unlock();
  return outcome;
}

void stop_work_ahead() {
  if (!ahead.on) return;
  // Every entry has had its turn, so every thread has ended or is about to.
  for (unsigned i = 0; i < ahead.count; ++i) {
    if (!ahead.workers[i].handle) continue;
    WaitForSingleObject(ahead.workers[i].handle, INFINITE);
    CloseHandle(ahead.workers[i].handle);
  }
  ahead.on = false;
  ahead.slots = std::vector<Slot>();
  delete[] ahead.workers;
  ahead.workers = nullptr;
  ahead.bound = InFlight();
  CloseHandle(ahead.turn_done);
}

void carry_allocation_failure(std::size_t size) {
  if (ahead.thread_slot == TLS_OUT_OF_INDEXES) return;
  Worker* self = static_cast<Worker*>(TlsGetValue(ahead.thread_slot));
  if (!self) return;
  // A thread never allocates while it holds the lock.
  lock();
  if (self->current != none) {
    ahead.slots[self->current].failed_allocation = size;
    mark_done(self->current);
  }
  self->ended = true;
  // Its contents not yet freed are left where they are: the memory has run out, and the
  // run ends at the failing entry's turn.
  unlock();
  ExitThread(0);
}

}  // namespace launcher
