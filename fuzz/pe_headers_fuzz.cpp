// The executable-header reader on arbitrary bytes (a file handed to --list, say): it either
// refuses them or returns sections that lie inside the image's size, from a table that
// lies inside the bytes.
#include <cstdint>

#include "fuzz_support.h"
#include "payload/pe_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Expected<PeHeaders> read = read_pe_headers({data, size});
  if (!read) {
    require(!read.error().message.empty(), "a refusal says why");
    return 0;
  }
  const PeHeaders& h = *read;
  require(std::uint64_t{h.data_directories_offset} + h.data_directories.size() * 8 <= size,
          "the data directories lie inside the bytes");
  require(std::uint64_t{h.section_table_offset} + h.sections.size() * section_header_size <= size,
          "the section table lies inside the bytes");
  require(h.file_alignment && (h.file_alignment & (h.file_alignment - 1)) == 0,
          "the file alignment is a power of two");
  for (const PeSection& s : h.sections) {
    require(s.name.size() <= 8, "a section name has at most 8 bytes");
    require(std::uint64_t{s.virtual_address} + s.virtual_size <= h.size_of_image,
            "a section lies inside the image");
  }
  if (const PeSection* payload = find_section(h, payload_section_name)) {
    require(payload->name == payload_section_name, "the payload section is the one named so");
  }
  return 0;
}
