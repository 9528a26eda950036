// A small hand-made PE32+ executable that the packer can extend, and the checksum Windows
// computes for a file, for the tests of the stages that write launchers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<unsigned char>;

inline void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::uint32_t get32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

inline constexpr std::size_t nt = 0x40, opt = nt + 24, table = opt + 240;

// Headers of 0x200 bytes, then .text (0x300 bytes of code at 0x1000) and .data (0x100
// bytes at 0x2000, raw 0x200); file alignment 0x200, section alignment 0x1000.
inline Bytes small_pe() {
  Bytes b(0x200 + 0x400 + 0x200, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, nt);
  b[nt] = 'P';
  b[nt + 1] = 'E';
  put16(b, nt + 4, 0x8664);
  put16(b, nt + 6, 2);
  put16(b, nt + 20, 240);
  put16(b, opt, 0x20B);
  put32(b, opt + 8, 0x200);  // SizeOfInitializedData: .data
  put32(b, opt + 32, 0x1000);
  put32(b, opt + 36, 0x200);
  put32(b, opt + 56, 0x3000);
  put32(b, opt + 60, 0x200);
  put32(b, opt + 108, 16);
  const auto section = [&](int i, const char* name, std::uint32_t vsize, std::uint32_t va, std::uint32_t raw,
                           std::uint32_t offset, std::uint32_t flags) {
    const std::size_t s = table + 40 * i;
    for (int c = 0; name[c]; ++c) b[s + c] = static_cast<unsigned char>(name[c]);
    put32(b, s + 8, vsize);
    put32(b, s + 12, va);
    put32(b, s + 16, raw);
    put32(b, s + 20, offset);
    put32(b, s + 36, flags);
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
    sum += b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<std::uint32_t>(b.size());
}
