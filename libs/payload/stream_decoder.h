// Decoding a Brotli stream step by step, into output buffers the caller provides.
#pragma once

#include <brotli/decode.h>

#include <cstddef>
#include <span>

#include "payload/unique_resource.h"

namespace payload {
using StreamDecoder = UniqueResource<BrotliDecoderState*, BrotliDecoderDestroyInstance>;

// A decoder whose state, ring buffer and tables come from `allocate` and `free` (given
// `opaque`), or from the C heap when they are null. Owns nothing when they give no memory.
StreamDecoder make_stream_decoder(brotli_alloc_func allocate = nullptr, brotli_free_func free = nullptr,
                                  void* opaque = nullptr);

enum class DecodeStatus {
  ended,       // the stream is complete
  needs_room,  // `out` is full and more content follows
  damaged,     // the stream is invalid, or ends before `in` completes it
};

struct DecodeStep {
  std::size_t consumed = 0;  // from the start of `in`
  std::size_t produced = 0;  // at the start of `out`
  DecodeStatus status = DecodeStatus::damaged;
};

// Decodes from `in`, which holds all the rest of the stream, into `out` until `out` is full
// or the stream ends. Bytes of `in` after the stream's end are left unconsumed.
DecodeStep decode_step(const StreamDecoder& decoder, std::span<const unsigned char> in,
                       std::span<unsigned char> out);

}  // namespace payload
