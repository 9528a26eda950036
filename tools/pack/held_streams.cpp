#include "pack/held_streams.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "pack/file_io.h"
#include "pack/pack_names.h"

namespace pack {
namespace {

Failure spill_failed(const StreamStore& store, int error) {
  return failure("cannot write a temporary file in " + printable(store.spill_folder.string()) + ": " +
                 std::strerror(error));
}

// Reserves room at the end of the spill file, making it on first need.
Expected<std::uint64_t> reserve(StreamStore& store, std::uint64_t size) {
  std::lock_guard held(store.spill_lock);
  if (store.spill_fd < 0) {
    const int fd = create_scratch_file(store.spill_folder);
    if (fd < 0) return spill_failed(store, errno);
    store.spill_fd = fd;
  }
  // Only the range is claimed under the lock; the write happens outside it, as ranges never
  // overlap. With the end at 100, a piece of 50 gets offset 100 and the next one 150.
  const std::uint64_t at = store.spill_end;
  store.spill_end += size;
  store.spilled_bytes += size;
  return at;
}

}  // namespace

StreamStore::StreamStore(std::filesystem::path spill_folder, std::uint64_t memory_budget)
    : spill_folder(std::move(spill_folder)), memory_budget(memory_budget) {}

StreamStore::~StreamStore() { close_file(spill_fd); }

Expected<void> hold_piece(StreamStore& store, HeldStream& stream, std::vector<unsigned char>&& bytes) {
  if (bytes.empty()) return {};
  HeldPiece piece;
  piece.size = bytes.size();
  stream.size += piece.size;
  // A stream whose last piece was spilled goes on spilling, even when memory is free again.
  const bool spilling = !stream.pieces.empty() && stream.pieces.back().spilled;
  // Adding before testing lets threads compete without a lock. With a budget of 192 and 190 in
  // use, a piece of 4 makes 194, so it is spilled and its 4 are taken back.
  if (!spilling && store.in_memory.fetch_add(piece.size) + piece.size <= store.memory_budget) {
    piece.bytes = std::move(bytes);
    stream.pieces.push_back(std::move(piece));
    return {};
  }
  if (!spilling) store.in_memory -= piece.size;
  piece.spilled = true;
  const Expected<std::uint64_t> at = reserve(store, piece.size);
  if (!at) return at.error();
  piece.spill_offset = *at;
  const unsigned char* p = bytes.data();
  for (std::uint64_t done = 0; done < piece.size;) {
    // May write less than asked, so the loop goes on from where it stopped.
    const std::int64_t put = write_at(store.spill_fd, p + done, piece.size - done, piece.spill_offset + done);
    if (put < 0) return spill_failed(store, errno);
    done += static_cast<std::uint64_t>(put);
  }
  stream.pieces.push_back(std::move(piece));
  return {};
}

Expected<void> read_spilled(StreamStore& store, const HeldPiece& piece, std::uint64_t at,
                            std::span<unsigned char> out) {
  const std::int64_t got = read_full_at(store.spill_fd, out.data(), out.size(), piece.spill_offset + at);
  if (got < 0) return spill_failed(store, errno);
  if (static_cast<std::size_t>(got) < out.size())
    return failure("the temporary file in " + printable(store.spill_folder.string()) + " was cut short");
  return {};
}

void release_stream(StreamStore& store, HeldStream& stream) {
  for (HeldPiece& piece : stream.pieces) {
    if (!piece.spilled) store.in_memory -= piece.size;
  }
  // Frees the bytes of the pieces; `stream.size` stays, since the timings report it later.
  stream.pieces.clear();
  stream.pieces.shrink_to_fit();
}

}  // namespace pack
