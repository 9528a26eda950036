// Decoding one entry's Brotli stream into memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "launcher/buffer_pool.h"
#include "payload/bin_reader.h"
#include "payload/failure.h"
#include "payload/md5.h"
#include "payload/stream_decoder.h"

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

// One entry's decoding, a chunk at a time, for a caller that decides between chunks (how
// much memory it may take). Its memory comes from `pool`.
struct EntryDecoding {
  BufferPool* pool = nullptr;
  StreamDecoder decoder;
  std::span<const unsigned char> in;  // what is left of the stream
  std::size_t chunk_size = 0;         // of the next chunk
  Md5 digest;
  DecodedContent content;
};
EntryDecoding begin_decoding(const PayloadEntry& entry, BufferPool& pool);
// Decodes into one more chunk of `decoding.chunk_size` bytes: true once the content is
// complete (its digest taken), false when more follows.
Expected<bool> decode_chunk(EntryDecoding& decoding);

}  // namespace launcher
