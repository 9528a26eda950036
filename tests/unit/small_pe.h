// A small hand-made PE32+ executable that the packer can extend, and the checksum Windows
// computes for a file, for the tests of the stages that write launchers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "payload/byte_order.h"

using Bytes = std::vector<unsigned char>;
using payload::load_le16, payload::load_le32, payload::store_le16, payload::store_le32;

inline constexpr std::size_t nt = 0x40, opt = nt + 24, table = opt + 240;

// Headers of 0x200 bytes, then .text (0x300 bytes of code at 0x1000) and .data (0x100
// bytes at 0x2000, raw 0x200); file alignment 0x200, section alignment 0x1000.
inline Bytes small_pe() {
  Bytes b(0x200 + 0x400 + 0x200, 0);
  b[0] = 'M';
  b[1] = 'Z';
  store_le32(&b[0x3C], nt);
  b[nt] = 'P';
  b[nt + 1] = 'E';
  store_le16(&b[nt + 4], 0x8664);
  store_le16(&b[nt + 6], 2);
  store_le16(&b[nt + 20], 240);
  store_le16(&b[opt], 0x20B);
  store_le32(&b[opt + 8], 0x200);  // SizeOfInitializedData: .data
  store_le32(&b[opt + 32], 0x1000);
  store_le32(&b[opt + 36], 0x200);
  store_le32(&b[opt + 56], 0x3000);
  store_le32(&b[opt + 60], 0x200);
  store_le32(&b[opt + 108], 16);
  const auto section = [&](int i, const char* name, std::uint32_t vsize, std::uint32_t va, std::uint32_t raw,
                           std::uint32_t offset, std::uint32_t flags) {
    const std::size_t s = table + 40 * i;
    for (int c = 0; name[c]; ++c) b[s + c] = static_cast<unsigned char>(name[c]);
    store_le32(&b[s + 8], vsize);
    store_le32(&b[s + 12], va);
    store_le32(&b[s + 16], raw);
    store_le32(&b[s + 20], offset);
    store_le32(&b[s + 36], flags);
  };
  section(0, ".text", 0x300, 0x1000, 0x400, 0x200, 0x60000020);
  section(1, ".data", 0x100, 0x2000, 0x200, 0x600, 0xC0000040);
  for (std::size_t i = 0x200; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 7);
  return b;
}

// CheckSumMappedFile as documented: 16-bit words, end-around carry after each, length added.
inline std::uint32_t reference_checksum(const Bytes& b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < b.size(); i += 2) {
    sum += i + 1 < b.size() ? load_le16(&b[i]) : b[i];
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<std::uint32_t>(b.size());
}
