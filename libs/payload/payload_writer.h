// The payload image's writer: the bytes around each entry's compressed data, so that an
// image can be written piece by piece without holding it whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace payload {
// What opens an image: the magic.
std::string image_start();

// What stands before an entry's data: the name's length, the name and the data's length.
// Lengths above max_field_length are the caller's to refuse (see entry_size_fault).
std::string entry_start(std::string_view name, std::uint64_t data_size);

// What closes an image: the terminator, then the launch target.
std::string image_end(std::string_view launch_target);

// One entry of a whole image built in memory.
struct PackedEntry {
  std::string name;
  std::vector<unsigned char> data;  // the Brotli stream
  std::string digest;               // 32 lower-case hexadecimal characters
};

// A whole image in memory: image_start, then for each entry entry_start, its data and its
// digest, then image_end.
std::vector<unsigned char> build_payload_image(std::span<const PackedEntry> entries,
                                               std::string_view launch_target);

}  // namespace payload
