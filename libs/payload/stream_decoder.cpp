#include "payload/stream_decoder.h"

namespace payload {
StreamDecoder make_stream_decoder(brotli_alloc_func allocate, brotli_free_func free, void* opaque) {
  return StreamDecoder(BrotliDecoderCreateInstance(allocate, free, opaque));
}

DecodeStep decode_step(const StreamDecoder& decoder, std::span<const unsigned char> in,
                       std::span<unsigned char> out) {
  const unsigned char* next_in = in.data();
  std::size_t available_in = in.size();
  unsigned char* next_out = out.data();
  std::size_t available_out = out.size();
  BrotliDecoderResult result;
  // The decoder may stop for room before `out` is full; it continues where it stopped.
  do {
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                           nullptr);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && available_out > 0);
  DecodeStep step;
  step.consumed = in.size() - available_in;
  step.produced = out.size() - available_out;
  // All of the stream was handed over, so a wish for more input means that it is cut short.
  step.status = result == BROTLI_DECODER_RESULT_SUCCESS             ? DecodeStatus::ended
                : result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ? DecodeStatus::needs_room
                                                                    : DecodeStatus::damaged;
  return step;
}

}  // namespace payload
