/*
 * Compresses generated content with the Brotli encoder and checks that the stream decoder gives it
 * back through output buffers of many sizes. The helper decode_all drives the decoder step by
 * step, passing on the input not yet consumed until a step reports something other than a need for
 * room. The tests then look at the status, the bytes and the amount consumed, for whole streams,
 * streams with bytes after them, and cut or invalid ones. The last test watches where the decoder
 * gets its memory.
 */
#include "payload/stream_decoder.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace payload;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes compress(const Bytes& content) {
  Bytes out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
  // Goes in as the room available and comes back as the length written, to which the buffer is
  // then cut.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                    content.data(), &size, out.data()));
  out.resize(size);
  return out;
}

Bytes content(std::size_t size) {
  // The fixed seed gives the same bytes on each run. Every seventh byte is random and the others
  // cycle through a to e, so the content compresses without being trivial.
  std::mt19937 random(5);
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>(i % 7 ? 'a' + i % 5 : random());
  return bytes;
}

struct Outcome {
  Bytes decoded;
  std::size_t consumed = 0;
  DecodeStatus status = DecodeStatus::damaged;
  bool every_step_filled = true;  // each step that asked for room had filled its buffer
};

// Decodes `stream` with output buffers of `room` bytes, as the callers do.
Outcome decode_all(std::span<const unsigned char> stream, std::size_t room) {
  const StreamDecoder decoder = make_stream_decoder();
  EXPECT_TRUE(decoder);
  Outcome out;
  Bytes buffer(room);
  for (;;) {
    const DecodeStep step = decode_step(decoder, stream.subspan(out.consumed), buffer);
    out.consumed += step.consumed;
    out.decoded.insert(out.decoded.end(), buffer.begin(),
                       buffer.begin() + static_cast<std::ptrdiff_t>(step.produced));
    out.status = step.status;
    if (step.status != DecodeStatus::needs_room) return out;
    // A step may ask for room only once its buffer is full. The final step returns above, so it
    // may leave its buffer partly filled.
    if (step.produced != room) out.every_step_filled = false;
  }
}

TEST(StreamDecoder, DecodesIntoBuffersOfAnySize) {
  const struct {
    // A room of 1 forces a step for each byte, while 1 << 20 holds all 100000 bytes at once.
    std::size_t size, room;
  } cases[] = {{0, 16}, {1, 1}, {1000, 1}, {1000, 7}, {100000, 4096}, {100000, 1 << 20}, {300000, 65536}};
  for (const auto& c : cases) {
    const Bytes original = content(c.size);
    const Bytes stream = compress(original);
    const Outcome out = decode_all(stream, c.room);
    EXPECT_EQ(out.status, DecodeStatus::ended) << c.size << "/" << c.room;
    EXPECT_EQ(out.decoded, original) << c.size << "/" << c.room;
    EXPECT_EQ(out.consumed, stream.size()) << c.size << "/" << c.room;
    EXPECT_TRUE(out.every_step_filled) << c.size << "/" << c.room;
  }
}

TEST(StreamDecoder, LeavesWhatFollowsTheStream) {
  const Bytes original = content(5000);
  Bytes stream = compress(original);
  const std::size_t size = stream.size();
  stream.insert(stream.end(), {1, 2, 3});
  const Outcome out = decode_all(stream, 256);
  EXPECT_EQ(out.status, DecodeStatus::ended);
  EXPECT_EQ(out.decoded, original);
  // The three added bytes must not be counted, or a caller could not tell where the next data
  // starts.
  EXPECT_EQ(out.consumed, size);
}

TEST(StreamDecoder, StreamsCutShortOrDamagedAreDamaged) {
  const Bytes stream = compress(content(20000));
  // Even an empty input is damaged, and so is a stream that lacks just its last byte: running out
  // of input is never taken for an end.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, stream.size() / 2, stream.size() - 1}) {
    EXPECT_EQ(decode_all({stream.data(), cut}, 512).status, DecodeStatus::damaged) << cut;
  }
  const Bytes garbage(100, 0xFF);
  EXPECT_EQ(decode_all(garbage, 512).status, DecodeStatus::damaged);
}

// Global because the callbacks ignore their context pointer; the test resets it before use.
int allocations = 0;
void* counted_allocate(void*, std::size_t size) {
  ++allocations;
  return std::malloc(size);
}
void counted_free(void*, void* address) { std::free(address); }
void* no_memory(void*, std::size_t) { return nullptr; }

// The launcher gives the decoder the run's memory; without memory there is no decoder.
TEST(StreamDecoder, TakesItsMemoryFromTheGivenFunctions) {
  allocations = 0;
  {
    const StreamDecoder decoder = make_stream_decoder(counted_allocate, counted_free, nullptr);
    ASSERT_TRUE(decoder);
    const Bytes stream = compress(content(1000));
    // Twice the room the 1000 bytes need, so that a single step reaches the end.
    Bytes out(2000);
    EXPECT_EQ(decode_step(decoder, stream, out).status, DecodeStatus::ended);
  }
  // More than one allocation shows that the function serves more than the first request.
  EXPECT_GT(allocations, 1);
  EXPECT_FALSE(make_stream_decoder(no_memory, counted_free, nullptr));
}

}  // namespace
