// Extending the launcher's executable with sections of its own, for writing packed launchers.
//
// How a packed launcher is made from the launcher stub (the executable built without a
// payload):
//   1. load_pe_image(stub bytes)        checks that the stub can be extended and parses it.
//   2. append_section(image, name, characteristics, size)
//                                       places a section after the last one and returns
//                                       its record: virtual_address and raw_offset are final
//                                       at once, so contents that hold their own addresses
//                                       (a resource directory) can be built for that RVA.
//      set_data_directory(image, index, rva, size)
//                                       points a data directory (e.g. the resources) at it.
//      resize_last_section(image, size) for the last section, whose size may be known only
//                                       once its bytes are written (the payload).
//   3. The file is written in this order: finished_headers(image); the stub's bytes after
//      its headers (stub_body); each appended section's bytes at its raw_offset,
//      zero-padded to its raw_size. Nothing follows the last section: file_size(image).
//   4. PeChecksum, fed every byte of the file in order (in pieces of any size), gives the
//      value of the header's CheckSum field as CheckSumMappedFile computes it; the field
//      itself is zero in finished_headers and is written last.
// SizeOfImage, SizeOfInitializedData and the section table follow the appended sections.
// Nothing in the result depends on the time or on the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payload/failure.h"
#include "payload/pe_headers.h"

namespace pack {
using namespace payload;

// Windows' loader takes an executable's size in memory (SizeOfImage) as a signed figure
// within 2 GiB of address space, so it refuses a program of 2 GiB or more as "not a valid
// application" (Wine loads it). A launcher that large is refused, and one near it noted.
inline constexpr std::uint64_t size_of_image_limit = std::uint64_t{1} << 31;
inline constexpr std::uint64_t size_of_image_near = size_of_image_limit - (std::uint64_t{1} << 28);

// Fails, naming the size, the limit and what to do, when Windows would not start a launcher
// of `size_of_image` bytes in memory.
Expected<void> size_of_image_fault(std::uint64_t size_of_image);
// A note for a launcher from size_of_image_near up to the limit; empty below it.
std::string size_of_image_note(std::uint64_t size_of_image);

struct PeImage {
  std::vector<unsigned char> file;  // the stub; data directories are set in its header bytes
  PeHeaders headers;                // its sections, then the appended ones
  std::size_t stub_sections = 0;
};

// Refuses a stub that is not a PE32+ image, has data after its last section (a signature,
// a symbol table, an overlay) or no room in its headers for another section header.
Expected<PeImage> load_pe_image(std::vector<unsigned char> file);

// The new section's record, or an error (no room for its header, an image too large for
// the format's 32-bit sizes or for Windows to load). `name` is at most 8 bytes.
Expected<PeSection> append_section(PeImage& image, std::string_view name, std::uint32_t characteristics,
                                   std::uint64_t size);
// Gives the last appended section `size` bytes of content; an error when they do not fit.
Expected<void> resize_last_section(PeImage& image, std::uint64_t size);
// An error for an index beyond the header's data directories.
Expected<void> set_data_directory(PeImage& image, std::uint32_t index, std::uint32_t rva, std::uint32_t size);

// Sets the header's subsystem field (windows_subsystem, console_subsystem).
void set_subsystem(PeImage& image, std::uint16_t subsystem);

// The file's first SizeOfHeaders bytes, with the CheckSum field zero.
std::vector<unsigned char> finished_headers(const PeImage& image);
// The stub's bytes from the end of its headers to the end of its last section.
std::span<const unsigned char> stub_body(const PeImage& image);
// The image's SizeOfImage: the end of the last section once loaded.
std::uint64_t size_of_image(const PeHeaders& headers);
// The length of the written file: the end of the last section's raw data.
std::uint64_t file_size(const PeImage& image);
// Where the CheckSum field lies in the file.
std::uint32_t checksum_offset(const PeImage& image);

// CheckSumMappedFile's sum: 16-bit little-endian words added with end-around carry, then
// the file's length added.
struct PeChecksum {
  std::uint64_t sum = 0;
  std::uint64_t length = 0;
  void add(std::span<const unsigned char> bytes);
  std::uint32_t finish() const;
};

}  // namespace pack
