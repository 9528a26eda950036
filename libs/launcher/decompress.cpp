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

// The decoder's state, ring buffer and tables come from the run's pool as well: they are
// about the same from entry to entry.
void* decoder_allocate(void* pool, std::size_t size) {
  return pool_allocate(*static_cast<BufferPool*>(pool), size);
}

void decoder_free(void* pool, void* address) { pool_release(*static_cast<BufferPool*>(pool), address); }

}  // namespace

Expected<DecodedContent> decompress_entry(const PayloadEntry& entry) {
  DecodedContent content;
  Md5 digest;
  ensure_brotli_dictionary();
  const StreamDecoder decoder = make_stream_decoder(decoder_allocate, decoder_free, &run_pool());
  if (!decoder) allocation_failed(sizeof(void*));
  // The decoder reads the stream where it lies in the payload image.
  std::span<const unsigned char> in = entry.data;
  std::size_t chunk_size = first_chunk_size;
  for (;;) {
    DecodedContent::Chunk chunk{PoolBuffer(run_pool(), chunk_size), 0};
    const DecodeStep step = decode_step(decoder, in, {chunk.bytes.get(), chunk_size});
    in = in.subspan(step.consumed);
    progress_within(entry.data.size() - in.size(), 2 * entry.data.size());
    chunk.size = step.produced;
    content.size += chunk.size;
    digest.update({chunk.bytes.get(), chunk.size});
    if (chunk.size > 0) content.chunks.push_back(std::move(chunk));
    if (step.status == DecodeStatus::ended) {
      content.md5 = digest.finish();
      return content;
    }
    if (step.status == DecodeStatus::damaged)
      return failure(std::string(failed_result_message) + ": Invalid Data");
    if (chunk_size < largest_chunk_size) chunk_size *= 2;
  }
}

}  // namespace launcher
