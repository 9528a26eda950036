// The executable-header reader on arbitrary bytes (a file handed to --list, say): it either
// refuses them or returns directories and a section table that lie inside the bytes, and
// for a launcher sections that lie inside the image's size, none over another, and packed
// sections that are whole and read-only.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "payload/launcher_settings.h"
#include "payload/pe_headers.h"

using namespace payload;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Expected<PeHeaders> read = read_pe_headers({data, size});
  const Expected<PeHeaders> launcher = read_pe_headers({data, size}, PeChecks::launcher);
  if (!read) {
    require(!read.error().message.empty(), "a refusal says why");
    require(!launcher, "a launcher's headers are read as any program's");
    return 0;
  }
  const PeHeaders& h = *read;
  require(std::uint64_t{h.data_directories_offset} + h.data_directories.size() * 8 <= size,
          "the data directories lie inside the bytes");
  require(std::uint64_t{h.section_table_offset} + h.sections.size() * section_header_size <= size,
          "the section table lies inside the bytes");
  for (const PeSection& s : h.sections) require(s.name.size() <= 8, "a section name has at most 8 bytes");
  if (const PeSection* payload = find_section(h, payload_section_name)) {
    require(payload->name == payload_section_name, "the payload section is the one named so");
  }
  if (!launcher) return 0;
  require(launcher->kind == PeKind::pe32_plus, "a launcher is PE32+");
  require(launcher->file_alignment && (launcher->file_alignment & (launcher->file_alignment - 1)) == 0,
          "the file alignment is a power of two");
  std::uint64_t end = launcher->size_of_headers;
  for (const PeSection& s : launcher->sections) {
    require(std::uint64_t{s.virtual_address} + s.virtual_size <= launcher->size_of_image,
            "a section lies inside the image");
    require(s.virtual_address >= end, "no section lies over the headers or the one before it");
    end = std::uint64_t{s.virtual_address} + (s.virtual_size ? s.virtual_size : s.raw_size);
  }
  for (const std::string_view name : {payload_section_name, settings_section_name}) {
    const Expected<const PeSection*> packed = packed_section(*launcher, name);
    if (!packed || !*packed) continue;
    require((*packed)->virtual_size <= (*packed)->raw_size, "a packed section holds all its bytes");
    require(!((*packed)->characteristics & (section_write | section_execute)), "a packed section is read-only");
  }
  return 0;
}
