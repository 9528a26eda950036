// The payload image's byte layout, shared by its writer and its reader.
//
//   magic                 8 bytes, "vantoria"
//   then for each entry, back to back, with no alignment:
//     name length N       4 bytes, unsigned, big-endian
//     name                N bytes of UTF-8 (".\folder\file")
//     data length D       4 bytes, unsigned, big-endian
//     data                D bytes: one complete Brotli stream of the file's content
//     digest              32 bytes: lower-case hexadecimal MD5 of the content
//   terminator            8 bytes, the magic again
//   launch target         UTF-8 text up to the image's last byte (no length, no NUL)
//
// The terminator is tested for at every entry boundary before a name length is read; the
// magic read as a name length is nearly 2^31, so no entry of a real image starts with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace payload {
inline constexpr std::string_view payload_magic = "vantoria";
inline constexpr std::size_t magic_size = 8;
static_assert(payload_magic.size() == magic_size);

// Both length fields.
inline constexpr std::size_t length_field_size = 4;
inline constexpr std::uint64_t max_field_length = 0xFFFFFFFF;

inline constexpr std::size_t digest_size = 32;

// The smallest image: the magic, the terminator right after it, an empty launch target.
inline constexpr std::size_t smallest_image_size = 2 * magic_size;

// The bytes an entry takes besides its name and data.
inline constexpr std::size_t entry_overhead = 2 * length_field_size + digest_size;

}  // namespace payload
