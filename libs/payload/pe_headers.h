// The headers of a 64-bit Windows executable: where its sections lie, and the payload
// section the packer adds. Read from the file by the packer and from the loaded module by
// the launcher; both begin with the same header bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Offsets of the fields that writing a launcher changes, and the values it needs.
struct PeHeaders {
  std::uint32_t nt_offset = 0;        // "PE\0\0"
  std::uint32_t optional_offset = 0;  // the PE32+ optional header
  std::uint32_t section_table_offset = 0;
  std::uint32_t data_directory_count = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_initialized_data = 0;
  std::uint32_t symbol_table_offset = 0;
  std::vector<PeSection> sections;  // in table order
};

struct PeHeadersResult {
  std::optional<PeHeaders> headers;
  std::string error;  // why not, when there are none
};

// Field offsets inside the PE32+ optional header.
inline constexpr std::uint32_t optional_size_of_initialized_data = 8;
inline constexpr std::uint32_t optional_size_of_image = 56;
inline constexpr std::uint32_t optional_checksum = 64;
inline constexpr std::uint32_t optional_data_directories = 112;
inline constexpr std::uint32_t section_header_size = 40;

// Reads the DOS and NT headers and the section table of a PE32+ image from its first
// bytes. Every offset is checked against `bytes`, so a truncated or crafted file gives an
// error, never a read outside it.
PeHeadersResult read_pe_headers(std::span<const unsigned char> bytes);

// The section named `name`, if the table has one.
const PeSection* find_section(const PeHeaders& headers, std::string_view name);
