// Compressed streams that are finished before their turn in the image: held in memory up
// to a budget shared by all of them, the rest written to a spill file beside the output,
// so that memory does not grow with the application.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

#include "payload/failure.h"

namespace pack {
using namespace payload;

struct HeldPiece {
  std::vector<unsigned char> bytes;  // when in memory
  std::uint64_t spill_offset = 0;    // when spilled
  std::uint64_t size = 0;
  bool spilled = false;
};

// One stream, in order. Once a piece of it has gone to the spill file, the rest follows
// there too (see hold_piece), though the order would hold either way.
struct HeldStream {
  std::vector<HeldPiece> pieces;
  std::uint64_t size = 0;
};

struct StreamStore {
  std::filesystem::path spill_folder;  // where the spill file is made on first need
  std::uint64_t memory_budget = 0;
  std::atomic<std::uint64_t> in_memory{0};
  std::mutex spill_lock;  // guards the three below
  int spill_fd = -1;      // unlinked at once: it goes with the process, whatever happens
  std::uint64_t spill_end = 0;
  std::uint64_t spilled_bytes = 0;  // ever written, for the tests

  StreamStore(std::filesystem::path spill_folder, std::uint64_t memory_budget);
  StreamStore(const StreamStore&) = delete;
  StreamStore& operator=(const StreamStore&) = delete;
  ~StreamStore();
};

// Appends `bytes` to `stream`: in memory while the store's budget allows, otherwise to
// the spill file. Safe from several threads for different streams. Fails naming what
// failed (the spill file cannot be made or written).
Expected<void> hold_piece(StreamStore& store, HeldStream& stream, std::vector<unsigned char>&& bytes);

// Reads part of a spilled piece back, from `at` within it, filling `out`.
Expected<void> read_spilled(StreamStore& store, const HeldPiece& piece, std::uint64_t at,
                            std::span<unsigned char> out);

// Gives the stream's memory back to the store's budget.
void release_stream(StreamStore& store, HeldStream& stream);

}  // namespace pack
