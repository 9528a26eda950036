// Decoding one entry's Brotli stream into memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "launcher/buffer_pool.h"
#include "payload/bin_reader.h"
#include "payload/failure.h"

namespace launcher {
using namespace payload;

// The decoded content of one entry, in order: a list of chunks that grow as the decoder
// fills them, so that holding the content never needs a copy of it, nor a single buffer
// that grows by reallocation. The chunks belong to the run's pool.
struct DecodedContent {
  struct Chunk {
    PoolBuffer bytes;
    std::size_t size = 0;  // bytes filled; every chunk but the last is full
  };
  std::vector<Chunk> chunks;
  std::uint64_t size = 0;               // all chunks together
  std::array<unsigned char, 16> md5{};  // of all chunks, taken while each was fresh in the cache
};

// The whole content of the entry's Brotli stream, decoded in memory from `data` in place.
// Fails with "Invalid Data" when the stream is damaged or cut short.
Expected<DecodedContent> decompress_entry(const PayloadEntry& entry);

}  // namespace launcher
