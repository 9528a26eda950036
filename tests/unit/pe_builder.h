// Hand-made Windows executables for the tests, built from one description: as much of a PE file
// as a test needs, from the "MZ" head alone to a program with sections whose bytes the packer can
// extend; and the checksum Windows computes for a file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "payload/byte_order.h"

using Bytes = std::vector<unsigned char>;

// PE fields are little-endian. The writes leave out whatever lies past the end, so that a file
// cut short holds exactly the fields that fit.
inline void put_le(Bytes& b, std::size_t at, std::uint32_t v, std::size_t width) {
  unsigned char field[4];
  payload::store_le32(field, v);
  for (std::size_t i = 0; i < width && at + i < b.size(); ++i) b[at + i] = field[i];
}
inline void put16(Bytes& b, std::size_t at, std::uint32_t v) { put_le(b, at, v, 2); }
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) { put_le(b, at, v, 4); }
// The field at `at`, which must lie inside `b` (std::out_of_range otherwise).
inline std::uint16_t get16(const Bytes& b, std::size_t at) {
  static_cast<void>(b.at(at + 1));
  return payload::load_le16(b.data() + at);
}
inline std::uint32_t get32(const Bytes& b, std::size_t at) {
  static_cast<void>(b.at(at + 3));
  return payload::load_le32(b.data() + at);
}

// Where the headers of a file built with the default pe_offset lie: the file header, the
// optional header, and (for PE32+ with its 16 data directories) the section table.
inline constexpr std::size_t nt = 0x40, opt = nt + 24, table = opt + 240;

struct PeSectionLayout {
  std::string name;
  std::uint32_t virtual_size, virtual_address, raw_size, raw_offset, characteristics;
};

struct PeLayout {
  std::size_t pe_offset = nt;  // e_lfanew: where the "PE\0\0" signature is
  std::uint16_t machine = 0x8664;
  std::uint16_t characteristics = 0x0022;  // an executable image, large-address aware
  bool head_only = false;                  // "MZ", the signature and the file header, nothing after
  bool pe32 = false;                       // the optional header of a 32-bit image
  std::uint16_t optional_size = 0;         // 0: the optional header with 16 data directories
  std::uint16_t subsystem = 0;
  std::uint32_t section_alignment = 0x1000, file_alignment = 0x200;
  std::uint32_t size_of_image = 0, size_of_headers = 0, size_of_initialized_data = 0;
  std::vector<std::pair<int, std::pair<std::uint32_t, std::uint32_t>>> directories{};  // index: (RVA, size)
  std::vector<PeSectionLayout> sections{};
  // The file's size; 0: to the end of the headers or of the last section's raw bytes, whichever is later.
  std::size_t size = 0;
};

// Where the data directories begin in the optional header of each kind.
inline std::uint32_t directories_offset(bool pe32) { return pe32 ? 96 : 112; }

inline std::size_t optional_header_size(const PeLayout& l) {
  return l.optional_size ? l.optional_size : directories_offset(l.pe32) + 16 * 8;
}

// Where the section table ends: the end of everything but the sections' raw bytes.
inline std::size_t section_table_end(const PeLayout& l) {
  return l.pe_offset + 24 + optional_header_size(l) + 40 * l.sections.size();
}

inline Bytes pe_file(const PeLayout& l) {
  std::size_t size = l.size;
  if (!size) {
    size = l.head_only ? l.pe_offset + 24 : std::max<std::size_t>(section_table_end(l), l.size_of_headers);
    for (const auto& s : l.sections) size = std::max<std::size_t>(size, s.raw_offset + s.raw_size);
  }
  Bytes b(size, 0);
  put16(b, 0, 'M' | 'Z' << 8);
  put32(b, 0x3C, static_cast<std::uint32_t>(l.pe_offset));
  if (l.pe_offset >= size) return b;
  const std::size_t pe = l.pe_offset, optional = pe + 24;
  put32(b, pe, 'P' | 'E' << 8);
  put16(b, pe + 4, l.machine);
  put16(b, pe + 6, static_cast<std::uint32_t>(l.sections.size()));
  put16(b, pe + 20, static_cast<std::uint32_t>(optional_header_size(l)));
  put16(b, pe + 22, l.characteristics);
  if (l.head_only) return b;
  put16(b, optional, l.pe32 ? 0x10B : 0x20B);
  put32(b, optional + 8, l.size_of_initialized_data);
  put32(b, optional + 32, l.section_alignment);
  put32(b, optional + 36, l.file_alignment);
  put32(b, optional + 56, l.size_of_image);
  put32(b, optional + 60, l.size_of_headers);
  put16(b, optional + 68, l.subsystem);
  const std::size_t directories = optional + directories_offset(l.pe32);
  put32(b, directories - 4, 16);
  for (const auto& [index, entry] : l.directories) {
    put32(b, directories + 8 * index, entry.first);
    put32(b, directories + 8 * index + 4, entry.second);
  }
  std::size_t at = optional + optional_header_size(l);
  for (const auto& s : l.sections) {
    for (std::size_t c = 0; c < s.name.size() && c < 8; ++c)
      b[at + c] = static_cast<unsigned char>(s.name[c]);
    put32(b, at + 8, s.virtual_size);
    put32(b, at + 12, s.virtual_address);
    put32(b, at + 16, s.raw_size);
    put32(b, at + 20, s.raw_offset);
    put32(b, at + 36, s.characteristics);
    at += 40;
  }
  return b;
}

// The head of an x64 program, as far as the packer's launch target check reads it.
inline Bytes program_head(std::size_t size = 0x200) { return pe_file({.head_only = true, .size = size}); }

// Headers of 0x200 bytes, then .text (0x300 bytes of code at 0x1000) and .data (0x100
// bytes at 0x2000, raw 0x200); file alignment 0x200, section alignment 0x1000; every byte
// after the headers set, so that a lost or moved byte shows.
inline Bytes small_pe() {
  Bytes b = pe_file({.size_of_image = 0x3000,
                     .size_of_headers = 0x200,
                     .size_of_initialized_data = 0x200,  // .data
                     .sections = {{".text", 0x300, 0x1000, 0x400, 0x200, 0x60000020},
                                  {".data", 0x100, 0x2000, 0x200, 0x600, 0xC0000040}}});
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
