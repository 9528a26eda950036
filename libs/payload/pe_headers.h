// The headers of a Windows executable (PE32 or PE32+): its machine and kind, its data directories, where its
// sections lie, and the payload section the packer adds. Read from the file by the packer and
// from the loaded module by the launcher; both begin with the same header bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payload/failure.h"

namespace payload {
// The payload image sits alone in this section, unchanged and without filler; the
// section's virtual size is the image's exact length.
inline constexpr std::string_view payload_section_name = ".payload";
// Initialized data, readable; neither writable nor executable.
inline constexpr std::uint32_t section_initialized_data = 0x00000040;
inline constexpr std::uint32_t section_read = 0x40000000;
inline constexpr std::uint32_t section_write = 0x80000000;
inline constexpr std::uint32_t section_execute = 0x20000000;
inline constexpr std::uint32_t payload_section_characteristics = section_initialized_data | section_read;

struct PeSection {
  std::string name;  // up to 8 bytes, without the NUL filler
  std::uint32_t virtual_size = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t characteristics = 0;
};

// The optional header's magic: which layout the rest of it has.
inline constexpr std::uint16_t pe32_magic = 0x10B;
inline constexpr std::uint16_t pe32_plus_magic = 0x20B;
enum class PeKind { pe32, pe32_plus };
// The file header's flag for a DLL.
inline constexpr std::uint16_t file_dll = 0x2000;
// The subsystem field: a windowed program, or a console one (a shell waits for it).
inline constexpr std::uint16_t windows_subsystem = 2;
inline constexpr std::uint16_t console_subsystem = 3;
// Indexes into the data directories.
inline constexpr std::uint32_t resource_data_directory = 2;
inline constexpr std::uint32_t certificate_data_directory = 4;

struct PeDataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

// What the readers of an executable need, and the offsets of the fields that writing a
// launcher changes.
struct PeHeaders {
  std::uint32_t nt_offset = 0;  // "PE\0\0"
  std::uint16_t machine = 0;
  std::uint16_t file_characteristics = 0;
  std::uint32_t optional_offset = 0;  // the optional header
  std::uint16_t optional_magic = 0;
  PeKind kind = PeKind::pe32_plus;
  std::uint16_t subsystem = 0;
  std::uint32_t data_directories_offset = 0;      // of the first one, in the file
  std::vector<PeDataDirectory> data_directories;  // as many as the header both counts and holds
  std::uint32_t section_table_offset = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_initialized_data = 0;
  std::uint32_t symbol_table_offset = 0;
  std::vector<PeSection> sections;  // in table order
};

// Field offsets inside the optional header, the same in PE32 and PE32+.
inline constexpr std::uint32_t optional_size_of_initialized_data = 8;
inline constexpr std::uint32_t optional_size_of_image = 56;
inline constexpr std::uint32_t optional_checksum = 64;
inline constexpr std::uint32_t optional_subsystem = 68;  // the same in both forms
inline constexpr std::uint32_t section_header_size = 40;

// How much a reader asks of the headers. Every program's are read for their layout alone;
// a launcher's must also be PE32+ and hold what writing and loading one relies on: aligned
// sections inside the image, each after the headers and after the one before it in the
// table, and a section table inside the headers.
enum class PeChecks { layout, launcher };

// A running launcher reads its headers from the first page of its module, as loaded; the
// packer reads a launcher's from the same bytes of its file.
inline constexpr std::size_t launcher_headers_size = 0x1000;

// Reads the DOS and NT headers, the data directories and the section table of a PE32 or
// PE32+ image from its first bytes. Every offset is checked against `bytes`, so a truncated
// or crafted file gives a failure, never a read outside it.
Expected<PeHeaders> read_pe_headers(std::span<const unsigned char> bytes, PeChecks checks = PeChecks::layout);

// The section named `name`, if the table has one.
const PeSection* find_section(const PeHeaders& headers, std::string_view name);

// A section the packer writes into a launcher (the payload, the settings), checked as the
// launcher checks its own before it reads the section's bytes at their virtual address:
// none or one of that name; all its bytes in its raw data (the loader fills the rest with
// zeros, which the packer never writes); neither writable nor executable. Nothing when the
// table has no such section. The headers must have been read with PeChecks::launcher, so
// that no other section lies over its bytes.
Expected<const PeSection*> packed_section(const PeHeaders& headers, std::string_view name);

}  // namespace payload
