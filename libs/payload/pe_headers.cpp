#include "payload/pe_headers.h"

#include <algorithm>
#include <cstring>

#include "payload/byte_order.h"

namespace payload {
namespace {

std::uint64_t align_up(std::uint64_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Where the data directories begin inside the optional header, by its kind.
constexpr std::uint32_t pe32_data_directories = 96;
// PE32+ begins its directories 16 bytes later because several of its fields are 64 bits wide.
constexpr std::uint32_t pe32_plus_data_directories = 112;

}  // namespace

Expected<PeHeaders> read_pe_headers(std::span<const unsigned char> bytes, PeChecks checks) {
  const std::uint64_t size = bytes.size();
  const unsigned char* b = bytes.data();
  if (size < 64 || b[0] != 'M' || b[1] != 'Z') return failure("no DOS header");
  PeHeaders h;
  h.nt_offset = load_le32(b + 0x3C);
  if (std::uint64_t{h.nt_offset} + 24 > size || std::memcmp(b + h.nt_offset, "PE\0\0", 4) != 0) {
    return failure("no PE signature");
  }
  const unsigned char* coff = b + h.nt_offset + 4;
  h.machine = load_le16(coff);
  const std::uint32_t section_count = load_le16(coff + 2);
  h.symbol_table_offset = load_le32(coff + 8);
  const std::uint32_t optional_size = load_le16(coff + 16);
  h.file_characteristics = load_le16(coff + 18);
  h.optional_offset = h.nt_offset + 24;
  const bool launcher = checks == PeChecks::launcher;
  // The shortest optional header of any kind taken, then the one of the kind found.
  const std::uint32_t shortest = launcher ? pe32_plus_data_directories : pe32_data_directories;
  if (optional_size < shortest || std::uint64_t{h.optional_offset} + optional_size > size) {
    return failure("the optional header is cut short");
  }
  const unsigned char* opt = b + h.optional_offset;
  h.optional_magic = load_le16(opt);
  if (h.optional_magic != pe32_plus_magic && (launcher || h.optional_magic != pe32_magic)) {
    return failure(launcher ? "not a 64-bit (PE32+) image" : "the optional header is neither PE32 nor PE32+");
  }
  h.kind = h.optional_magic == pe32_plus_magic ? PeKind::pe32_plus : PeKind::pe32;
  const std::uint32_t directories =
      h.kind == PeKind::pe32_plus ? pe32_plus_data_directories : pe32_data_directories;
  if (optional_size < directories) return failure("the optional header is cut short");
  h.section_alignment = load_le32(opt + 32);
  h.file_alignment = load_le32(opt + 36);
  h.size_of_image = load_le32(opt + optional_size_of_image);
  h.size_of_headers = load_le32(opt + 60);
  h.subsystem = load_le16(opt + optional_subsystem);
  h.size_of_initialized_data = load_le32(opt + optional_size_of_initialized_data);
  h.data_directories_offset = h.optional_offset + directories;
  const std::uint32_t directory_count =
      std::min<std::uint32_t>(load_le32(opt + directories - 4), (optional_size - directories) / 8);
  for (std::uint32_t i = 0; i < directory_count; ++i) {
    h.data_directories.push_back(
        {load_le32(opt + directories + 8 * i), load_le32(opt + directories + 8 * i + 4)});
  }
  const auto power_of_two = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (launcher && (!power_of_two(h.file_alignment) || !power_of_two(h.section_alignment) ||
                   h.file_alignment > h.section_alignment)) {
    return failure("the alignments are not powers of two with the file's no larger than the sections'");
  }
  h.section_table_offset = h.optional_offset + optional_size;
  const std::uint64_t table_end = std::uint64_t{h.section_table_offset} + section_count * section_header_size;
  if (table_end > size || (launcher && table_end > h.size_of_headers))
    return failure("the section table is cut short");
  // Where the next section may begin once loaded: after the headers, then after the one before.
  std::uint64_t free_from = launcher ? align_up(h.size_of_headers, h.section_alignment) : 0;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const unsigned char* s = b + h.section_table_offset + i * section_header_size;
    PeSection section;
    section.name.assign(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), 8));
    section.virtual_size = load_le32(s + 8);
    section.virtual_address = load_le32(s + 12);
    section.raw_size = load_le32(s + 16);
    section.raw_offset = load_le32(s + 20);
    section.characteristics = load_le32(s + 36);
    if (launcher) {
      if (std::uint64_t{section.virtual_address} + section.virtual_size > h.size_of_image) {
        return failure("section " + std::to_string(i + 1) + " lies beyond the image's size");
      }
      // Sections in the order of their addresses, none over another: otherwise which bytes
      // are seen at an address would be the loader's choice.
      if (section.virtual_address < free_from) {
        return failure("section " + std::to_string(i + 1) +
                       " begins before the end of the headers or of the one before it");
      }
      const std::uint32_t loaded = section.virtual_size ? section.virtual_size : section.raw_size;
      free_from = align_up(std::uint64_t{section.virtual_address} + loaded, h.section_alignment);
    }
    h.sections.push_back(std::move(section));
  }
  return h;
}

const PeSection* find_section(const PeHeaders& headers, std::string_view name) {
  for (const PeSection& section : headers.sections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

Expected<const PeSection*> packed_section(const PeHeaders& headers, std::string_view name) {
  const PeSection* found = nullptr;
  for (const PeSection& section : headers.sections) {
    if (section.name != name) continue;
    const char* fault = nullptr;
    if (found) {
      fault = " section is not the only one of its name";
    } else if (section.virtual_size > section.raw_size) {
      fault = " section claims more bytes than it holds";
    } else if (section.characteristics & (section_write | section_execute)) {
      fault = " section is writable or executable";
    }
    if (fault) return failure("the launcher is damaged: its " + section.name + fault);
    found = &section;
  }
  return found;
}

}  // namespace payload
