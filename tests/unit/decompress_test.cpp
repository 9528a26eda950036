#include "launcher/decompress.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "launcher/buffer_pool.h"
#include "launcher/messages.h"

using namespace payload;
using namespace launcher;

namespace {

std::vector<unsigned char> compress(const std::vector<unsigned char>& content, int quality = 9) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                    content.data(), &size, out.data()));
  out.resize(size);
  return out;
}

// Text-like bytes with some repetition, and random runs that do not compress.
std::vector<unsigned char> mixed_content(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes;
  bytes.reserve(size);
  const std::string words[] = {"launcher ", "payload ", "entry ", "digest ", "folder ", "\n"};
  while (bytes.size() < size) {
    if (random() % 4 == 0) {
      for (int i = 0; i < 300 && bytes.size() < size; ++i)
        bytes.push_back(static_cast<unsigned char>(random()));
    } else {
      for (char c : words[random() % 6]) {
        if (bytes.size() < size) bytes.push_back(static_cast<unsigned char>(c));
      }
    }
  }
  return bytes;
}

std::vector<unsigned char> flatten(const DecodedContent& content) {
  std::vector<unsigned char> bytes;
  for (const auto& chunk : content.chunks)
    bytes.insert(bytes.end(), chunk.bytes.get(), chunk.bytes.get() + chunk.size);
  return bytes;
}

PayloadEntry entry_of(const std::vector<unsigned char>& data) { return {".\\x.bin", data, {}}; }

std::string fatal_message_of(const std::vector<unsigned char>& data) {
  const Expected<DecodedContent> content = decompress_entry(entry_of(data));
  if (content) return "(decoded)";
  EXPECT_STREQ(content.error().where.file_name(), "libs/launcher/decompress.cpp");
  return content.error().message;
}

// The decoded content; a stream that fails to decode fails the test.
DecodedContent decode(const std::vector<unsigned char>& data) {
  Expected<DecodedContent> content = decompress_entry(entry_of(data));
  if (!content) {
    ADD_FAILURE() << "the stream does not decode: " << content.error().message;
    return {};
  }
  return std::move(*content);
}

const std::string invalid_data = std::string(failed_result_message) + ": Invalid Data";

// Sizes around the chunk edges (4 KiB doubling to 4 MiB), up to many largest chunks.
TEST(Decompress, RoundTripsContentOfManySizes) {
  for (std::size_t size : {0ul, 1ul, 4095ul, 4096ul, 4097ul, 12288ul, 100000ul, (8ul << 20) - 4096, 8ul << 20,
                           (21ul << 20) + 5}) {
    const auto content = mixed_content(size, static_cast<std::uint32_t>(size));
    const DecodedContent result = decode(compress(content, size > (1 << 20) ? 5 : 9));
    EXPECT_EQ(result.size, size);
    EXPECT_TRUE(flatten(result) == content) << "size " << size;
    for (std::size_t i = 0; i < result.chunks.size(); ++i) {
      EXPECT_GT(result.chunks[i].size, 0u);
      EXPECT_LE(result.chunks[i].size, 4u << 20);
      // Only the last chunk has room left, so the content takes little beyond its size.
      if (i + 1 < result.chunks.size()) {
        EXPECT_EQ(result.chunks[i].size, std::size_t{4096} << std::min<std::size_t>(i, 10));
      }
    }
  }
}

TEST(Decompress, EmptyContentHasNoChunks) {
  const DecodedContent empty = decode(compress({}));
  EXPECT_EQ(empty.size, 0u);
  EXPECT_TRUE(empty.chunks.empty());
}

TEST(Decompress, DamagedOrShortStreamsEndTheRunWithInvalidData) {
  const auto content = mixed_content(50000, 3);
  const auto stream = compress(content);
  ASSERT_GT(stream.size(), 100u);

  EXPECT_EQ(fatal_message_of({}), invalid_data);
  for (std::size_t cut : {std::size_t{1}, stream.size() / 2, stream.size() - 1}) {
    EXPECT_EQ(fatal_message_of({stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)}),
              invalid_data)
        << "cut at " << cut;
  }
  EXPECT_EQ(fatal_message_of({0xff, 0xff, 0xff, 0xff}), invalid_data);  // reserved window bits
  auto damaged = stream;
  for (std::size_t i = 10; i < 40; ++i) damaged[i] ^= 0x5a;
  EXPECT_EQ(fatal_message_of(damaged), invalid_data);
}

// What follows a complete stream is not part of it.
TEST(Decompress, BytesAfterACompleteStreamAreIgnored) {
  const auto content = mixed_content(10000, 4);
  auto stream = compress(content);
  stream.insert(stream.end(), {1, 2, 3});
  EXPECT_TRUE(flatten(decode(stream)) == content);
}

// The decoder's allocations and the content's chunks come from the run's pool: once an
// entry of each kind has been decoded, decoding them again takes nothing new from the
// system, and the pool holds about the largest content plus one decoder.
TEST(Decompress, DecodingAgainTakesNoNewMemoryFromTheSystem) {
  std::vector<std::vector<unsigned char>> streams;
  std::size_t largest = 0;
  for (std::size_t size : {1000ul, 100000ul, (5ul << 20) + 17, 300ul, 0ul, 70000ul}) {
    streams.push_back(compress(mixed_content(size, static_cast<std::uint32_t>(size)), 5));
    largest = std::max(largest, size);
  }
  BufferPool& pool = run_pool();
  pool_trim(pool);
  std::size_t after_first = 0;
  for (int pass = 0; pass < 3; ++pass) {
    for (const auto& stream : streams) ASSERT_TRUE(decompress_entry(entry_of(stream)));
    if (pass == 0) after_first = pool.system_allocations;
  }
  EXPECT_EQ(pool.system_allocations, after_first);
  EXPECT_GT(pool.kept_bytes, largest);
  EXPECT_LT(pool.kept_bytes, largest + (16ul << 20));
}

}  // namespace
