#include "pack/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "payload/byte_order.h"

namespace pack {
namespace {

// Rounds up to a multiple of a nonzero alignment: 0x201 with 0x200 gives 0x400, and 0x400 stays.
// The 64-bit result lets callers see a value past 32 bits instead of a wrapped one.
std::uint64_t align_up(std::uint64_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Where the section's bytes end in the file, and in memory once loaded.
std::uint64_t raw_end(const PeSection& s) { return std::uint64_t{s.raw_offset} + s.raw_size; }
std::uint64_t virtual_end(const PeSection& s) {
  return std::uint64_t{s.virtual_address} + (s.virtual_size ? s.virtual_size : s.raw_size);
}

std::uint64_t end_of_sections(const PeHeaders& h) {
  std::uint64_t end = h.size_of_headers;
  for (const PeSection& s : h.sections) {
    if (s.raw_size) end = std::max(end, raw_end(s));
  }
  return end;
}

std::string gib(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / (std::uint64_t{1} << 30));
  return text;
}

}  // namespace

Expected<void> size_of_image_fault(std::uint64_t size_of_image) {
  if (size_of_image < size_of_image_limit) return {};
  return failure("the launcher would take " + std::to_string(size_of_image) + " bytes (" +
                 gib(size_of_image) + ") in memory, and Windows starts no program of 2 GiB (" +
                 std::to_string(size_of_image_limit) +
                 " bytes) or more; leave large data out of the package (the program can find it beside "
                 "the launcher or fetch it) or split the application into smaller packages");
}

std::string size_of_image_note(std::uint64_t size_of_image) {
  if (size_of_image < size_of_image_near || size_of_image >= size_of_image_limit) return {};
  return "the launcher takes " + std::to_string(size_of_image) + " bytes (" + gib(size_of_image) +
         ") in memory, near the 2 GiB (" + std::to_string(size_of_image_limit) +
         " bytes) from which Windows starts no program; leave large data out of the package or split it";
}

std::uint64_t size_of_image(const PeHeaders& h) {
  std::uint64_t end = 0;
  for (const PeSection& s : h.sections) end = std::max(end, align_up(virtual_end(s), h.section_alignment));
  return end;
}

Expected<PeImage> load_pe_image(std::vector<unsigned char> file) {
  Expected<PeHeaders> read = read_pe_headers(file, PeChecks::launcher);
  if (!read) return read.error();
  PeHeaders& h = *read;
  if (h.size_of_headers > file.size()) return failure("the headers are cut short");
  if (h.symbol_table_offset != 0) return failure("it has a symbol table (not stripped)");
  // The header may declare too few directories to include this one. A signature's data lies after
  // the sections, so testing for it before the tail check gives the clearer message.
  if (h.data_directories.size() > certificate_data_directory) {
    const PeDataDirectory& certificates = h.data_directories[certificate_data_directory];
    if (certificates.rva != 0 || certificates.size != 0) {
      return failure("it is signed; sign the packed launcher instead");
    }
  }
  for (const PeSection& s : h.sections) {
    if (s.raw_size && raw_end(s) > file.size()) return failure("section " + s.name + " is cut short");
  }
  // Must be equal: file_size and the offsets of added sections count from the end of the sections,
  // so further bytes would collide with them.
  if (end_of_sections(h) != file.size()) return failure("it has data after its last section");
  // Read before h is moved from on the next line.
  const std::size_t stub_sections = h.sections.size();
  return PeImage{std::move(file), std::move(h), stub_sections};
}

Expected<PeSection> append_section(PeImage& image, std::string_view name, std::uint32_t characteristics,
                                   std::uint64_t size) {
  PeHeaders& h = image.headers;
  if (name.size() > 8) return failure("a section name has at most 8 bytes");
  const std::uint64_t slot = h.section_table_offset + h.sections.size() * std::uint64_t{section_header_size};
  std::uint64_t first_raw = h.size_of_headers;
  for (const PeSection& s : h.sections) {
    if (s.raw_size) first_raw = std::min<std::uint64_t>(first_raw, s.raw_offset);
  }
  // The stub's own header area must stay as the linker left it beyond the table.
  if (slot + section_header_size > first_raw ||
      (slot + section_header_size <= image.file.size() &&
       std::any_of(image.file.begin() + static_cast<std::ptrdiff_t>(slot),
                   image.file.begin() + static_cast<std::ptrdiff_t>(slot + section_header_size),
                   [](unsigned char c) { return c != 0; }))) {
    return failure("no room in the headers for another section");
  }
  PeSection section;
  section.name = std::string(name);
  section.characteristics = characteristics;
  std::uint64_t next_virtual = h.size_of_headers;
  for (const PeSection& s : h.sections) next_virtual = std::max(next_virtual, virtual_end(s));
  // Clamped, not cut to 32 bits: a wrapped value would look like a valid low address, while the
  // clamped one makes resize_last_section refuse a section with content. With 0x1000 alignment,
  // sections ending at 0x5234 put the new one at 0x6000.
  section.virtual_address = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(align_up(next_virtual, h.section_alignment), 0xFFFFFFFF));
  section.raw_offset = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(align_up(end_of_sections(h), h.file_alignment), 0xFFFFFFFF));
  // Added with both sizes zero because resize_last_section works on the last record; on failure it
  // is taken off again and the image is as before.
  h.sections.push_back(section);
  if (auto resized = resize_last_section(image, size); !resized) {
    h.sections.pop_back();
    return resized.error();
  }
  return h.sections.back();
}

Expected<void> resize_last_section(PeImage& image, std::uint64_t size) {
  PeHeaders& h = image.headers;
  if (h.sections.size() == image.stub_sections) return failure("no section has been appended");
  PeSection& s = h.sections.back();
  const std::uint64_t raw = align_up(size, h.file_alignment);
  std::uint64_t end = align_up(std::uint64_t{s.virtual_address} + size, h.section_alignment);
  for (const PeSection& other : h.sections) {
    if (&other != &s) end = std::max(end, align_up(virtual_end(other), h.section_alignment));
  }
  if (auto loadable = size_of_image_fault(end); !loadable) return loadable;
  // The file's offsets are 32 bits wide too, which a stub placing its sections oddly may meet.
  if (s.raw_offset + raw > 0xFFFFFFFF) {
    return failure("a Windows executable holds at most 4 GiB; " + std::to_string(size) +
                   " bytes for section " + s.name + " do not fit");
  }
  s.virtual_size = static_cast<std::uint32_t>(size);
  s.raw_size = static_cast<std::uint32_t>(raw);
  return {};
}

Expected<void> set_data_directory(PeImage& image, std::uint32_t index, std::uint32_t rva,
                                  std::uint32_t size) {
  PeHeaders& h = image.headers;
  if (index >= h.data_directories.size())
    return failure("the header has no data directory " + std::to_string(index));
  unsigned char* d = image.file.data() + h.data_directories_offset + 8 * index;
  store_le32(d, rva);
  store_le32(d + 4, size);
  h.data_directories[index] = {rva, size};
  return {};
}

void set_subsystem(PeImage& image, std::uint16_t subsystem) {
  store_le16(image.file.data() + image.headers.optional_offset + optional_subsystem, subsystem);
  image.headers.subsystem = subsystem;
}

std::vector<unsigned char> finished_headers(const PeImage& image) {
  const PeHeaders& h = image.headers;
  std::vector<unsigned char> out(image.file.begin(), image.file.begin() + h.size_of_headers);
  std::uint64_t initialized = h.size_of_initialized_data;
  for (std::size_t i = 0; i < h.sections.size(); ++i) {
    const PeSection& s = h.sections[i];
    if (i < image.stub_sections) continue;
    if (s.characteristics & section_initialized_data) initialized += s.raw_size;
    unsigned char* slot = out.data() + h.section_table_offset + i * section_header_size;
    std::memset(slot, 0, section_header_size);
    std::memcpy(slot, s.name.data(), s.name.size());
    store_le32(slot + 8, s.virtual_size);
    store_le32(slot + 12, s.virtual_address);
    store_le32(slot + 16, s.raw_size);
    store_le32(slot + 20, s.raw_size ? s.raw_offset : 0);
    store_le32(slot + 36, s.characteristics);
  }
  unsigned char* coff = out.data() + h.nt_offset + 4;
  store_le16(coff + 2, static_cast<std::uint16_t>(h.sections.size()));
  unsigned char* opt = out.data() + h.optional_offset;
  store_le32(opt + optional_size_of_initialized_data,
             static_cast<std::uint32_t>(std::min<std::uint64_t>(initialized, 0xFFFFFFFF)));
  store_le32(opt + optional_size_of_image, static_cast<std::uint32_t>(size_of_image(h)));
  store_le32(opt + optional_checksum, 0);
  return out;
}

std::span<const unsigned char> stub_body(const PeImage& image) {
  return std::span<const unsigned char>(image.file).subspan(image.headers.size_of_headers);
}

std::uint64_t file_size(const PeImage& image) { return end_of_sections(image.headers); }

std::uint32_t checksum_offset(const PeImage& image) {
  return image.headers.optional_offset + optional_checksum;
}

// Since 2^16 = 1 modulo 0xFFFF, summing wider little-endian words gives the same residue
// as summing the 16-bit words; the end-around carry is that residue, with 0xFFFF standing
// for zero once any word was not zero.
void PeChecksum::add(std::span<const unsigned char> bytes) {
  const unsigned char* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint64_t s = sum;
  if (n && (length & 1)) {
    s += std::uint64_t{p[0]} << 8;  // the high byte of a word begun in the previous piece
    ++p;
    --n;
  }
  length += bytes.size();
  while (n >= 8) {
    const std::size_t block = std::min<std::size_t>(n / 8, 1 << 20);
    for (std::size_t i = 0; i < block; ++i, p += 8) {
      const std::uint64_t w = load_le64(p);
      s += (w & 0xFFFFFFFF) + (w >> 32);
    }
    n -= block * 8;
    s = (s & 0xFFFFFFFF) + (s >> 32);
  }
  for (; n >= 2; n -= 2, p += 2) s += load_le16(p);
  if (n) s += p[0];
  sum = s;
}

std::uint32_t PeChecksum::finish() const {
  std::uint64_t folded = 0;
  if (sum != 0) {
    // A nonzero sum divisible by 0xFFFF, such as 0x1FFFE, gives 0xFFFF; only a sum of zero stays
    // zero.
    folded = sum % 0xFFFF;
    if (folded == 0) folded = 0xFFFF;
  }
  return static_cast<std::uint32_t>(folded + length);
}

}  // namespace pack
