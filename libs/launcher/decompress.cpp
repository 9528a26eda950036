// Decoding an entry's Brotli stream into memory.
#include "launcher/decompress.h"

#include <string>

#include "launcher/brotli_dictionary.h"
#include "launcher/buffer_pool.h"
#include "launcher/messages.h"
#include "launcher/progress_window.h"
#include "payload/md5.h"
#include "payload/stream_decoder.h"

namespace launcher {
using namespace payload;

namespace {

// Chunks start small, so that the many small files of an application cost little, and
// double up to a size at which the calls into the decoder no longer matter. The memory
// held beyond the content is then below one largest chunk.
constexpr std::size_t first_chunk_size = 4096;
constexpr std::size_t largest_chunk_size = largest_content_block;

// The decoder's state, ring buffer and tables come from the pool as well: they are about
// the same from entry to entry.
void* decoder_allocate(void* pool, std::size_t size) {
  return pool_allocate(*static_cast<BufferPool*>(pool), size);
}

void decoder_free(void* pool, void* address) { pool_release(*static_cast<BufferPool*>(pool), address); }

}  // namespace

EntryDecoding begin_decoding(const PayloadEntry& entry, BufferPool& pool) {
  EntryDecoding decoding;
  decoding.pool = &pool;
  decoding.decoder = make_stream_decoder(decoder_allocate, decoder_free, &pool);
  if (!decoding.decoder) allocation_failed(sizeof(void*));
  // The decoder reads the stream where it lies in the payload image.
  decoding.in = entry.data;
  decoding.chunk_size = first_chunk_size;
  return decoding;
}

Expected<bool> decode_chunk(EntryDecoding& decoding) {
  DecodedContent& content = decoding.content;
  DecodedContent::Chunk chunk{PoolBuffer(*decoding.pool, decoding.chunk_size), 0};
  const DecodeStep step =
      decode_step(decoding.decoder, decoding.in, {chunk.bytes.get(), decoding.chunk_size});
  decoding.in = decoding.in.subspan(step.consumed);
  chunk.size = step.produced;
  content.size += chunk.size;
  decoding.digest.update({chunk.bytes.get(), chunk.size});
  if (chunk.size > 0) content.chunks.push_back(std::move(chunk));
  if (step.status == DecodeStatus::ended) {
    content.md5 = decoding.digest.finish();
    return true;
  }
  if (step.status == DecodeStatus::damaged)
    return failure(std::string(failed_result_message) + ": Invalid Data");
  if (decoding.chunk_size < largest_chunk_size) decoding.chunk_size *= 2;
  return false;
}

Expected<DecodedContent> decompress_entry(const PayloadEntry& entry) {
  ensure_brotli_dictionary();
  EntryDecoding decoding = begin_decoding(entry, run_pool());
  for (;;) {
    const Expected<bool> ended = decode_chunk(decoding);
    progress_within(entry.data.size() - decoding.in.size(), 2 * entry.data.size());
    if (!ended) return ended.error();
    if (*ended) return std::move(decoding.content);
  }
}

}  // namespace launcher
