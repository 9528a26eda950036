#include "payload/pe_headers.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t le16(const unsigned char* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t le32(const unsigned char* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

PeHeadersResult failed(std::string why) { return {std::nullopt, std::move(why)}; }

}  // namespace

PeHeadersResult read_pe_headers(std::span<const unsigned char> bytes) {
  const std::uint64_t size = bytes.size();
  const unsigned char* b = bytes.data();
  if (size < 64 || b[0] != 'M' || b[1] != 'Z') return failed("no DOS header");
  PeHeaders h;
  h.nt_offset = le32(b + 0x3C);
  if (std::uint64_t{h.nt_offset} + 24 > size || std::memcmp(b + h.nt_offset, "PE\0\0", 4) != 0) {
    return failed("no PE signature");
  }
  const unsigned char* coff = b + h.nt_offset + 4;
  const std::uint32_t section_count = le16(coff + 2);
  h.symbol_table_offset = le32(coff + 8);
  const std::uint32_t optional_size = le16(coff + 16);
  h.optional_offset = h.nt_offset + 24;
  if (optional_size < optional_data_directories || std::uint64_t{h.optional_offset} + optional_size > size) {
    return failed("the optional header is cut short");
  }
  const unsigned char* opt = b + h.optional_offset;
  if (le16(opt) != 0x20B) return failed("not a 64-bit (PE32+) image");
  h.section_alignment = le32(opt + 32);
  h.file_alignment = le32(opt + 36);
  h.size_of_image = le32(opt + optional_size_of_image);
  h.size_of_headers = le32(opt + 60);
  h.size_of_initialized_data = le32(opt + optional_size_of_initialized_data);
  h.data_directory_count =
      std::min<std::uint32_t>(le32(opt + 108), (optional_size - optional_data_directories) / 8);
  const auto power_of_two = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (!power_of_two(h.file_alignment) || !power_of_two(h.section_alignment) ||
      h.file_alignment > h.section_alignment) {
    return failed("the alignments are not powers of two with the file's no larger than the sections'");
  }
  h.section_table_offset = h.optional_offset + optional_size;
  const std::uint64_t table_end = std::uint64_t{h.section_table_offset} + section_count * section_header_size;
  if (table_end > size || table_end > h.size_of_headers) return failed("the section table is cut short");
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const unsigned char* s = b + h.section_table_offset + i * section_header_size;
    PeSection section;
    section.name.assign(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), 8));
    section.virtual_size = le32(s + 8);
    section.virtual_address = le32(s + 12);
    section.raw_size = le32(s + 16);
    section.raw_offset = le32(s + 20);
    section.characteristics = le32(s + 36);
    if (std::uint64_t{section.virtual_address} + section.virtual_size > h.size_of_image) {
      return failed("section " + std::to_string(i + 1) + " lies beyond the image's size");
    }
    h.sections.push_back(std::move(section));
  }
  return {std::move(h), {}};
}

const PeSection* find_section(const PeHeaders& headers, std::string_view name) {
  for (const PeSection& section : headers.sections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}
