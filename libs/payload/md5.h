// MD5 (RFC 1321).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace payload {
// Hashes data that arrives in pieces of any size. Call update as often as needed, then finish
// once: it pushes the padding through update, so the object cannot take further input afterwards.
struct Md5 {
  std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::uint64_t length = 0;  // bytes fed so far
  unsigned char pending[64];
  std::size_t pending_size = 0;

  void update(std::span<const unsigned char> bytes);
  std::array<unsigned char, 16> finish();
};

// Runs `blocks` whole 64-byte blocks through the state: the one-lane core, which the
// multi-lane MD5 (md5_lanes.h) also uses for lanes it does not fill.
void md5_compress(std::uint32_t state[4], const unsigned char* block, std::size_t blocks);

std::array<unsigned char, 16> md5_digest(std::span<const unsigned char> bytes);

// 32 lower-case hexadecimal characters.
std::string md5_hex(std::span<const unsigned char> bytes);
std::string to_hex(std::span<const unsigned char> bytes);

}  // namespace payload
