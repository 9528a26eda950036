#include "payload/bin_reader.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "payload/byte_order.h"
#include "payload/debug_form.h"
#include "payload/path.h"
#include "payload/payload_format.h"
#include "payload/utf.h"
#include "payload/windows_names.h"

namespace payload {
namespace {

// The magic is ASCII and U+FFFD is not, so comparing the raw bytes gives the same
// answer as comparing their lossy decoding.
bool is_magic_at(ByteView image, std::uint64_t at) {
  return image.size() - at >= magic_size &&
         std::memcmp(image.data() + at, payload_magic.data(), magic_size) == 0;
}

// Entries of large files lie far apart, so each entry boundary is a cache and TLB miss;
// asking for it early lets the fetch overlap the copying of the current name.
inline void prefetch(const unsigned char* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// The packer never writes such names; a crafted image could otherwise make the
// extraction write, or the launch start, anything the user may touch.
std::string unsafe_name_message(std::string_view what, const std::string& name) {
  return "payload " + std::string(what) + " " + debug_form(utf8_to_utf16(name)) +
         " is not a relative path inside the install directory";
}

// The length of well-formed UTF-8 text in UTF-16 units: one per character, two for a
// character beyond U+FFFF (whose lead byte is 0xF0 or above).
std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

}  // namespace

bool is_safe_relative_name(std::string_view name) {
  if (name.empty()) return true;
  if (is_path_separator(name.front()) || name.find(':') != std::string_view::npos) return false;
  // Every system call stops at a NUL, so the checks below would judge a longer name than
  // the file system gets; other control characters have no place in a file name either.
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  for (const std::string_view component : path_components(name)) {
    if (component.size() >= 2 && component.find_first_not_of('.') == std::string_view::npos) return false;
    // Windows would open a device (a serial port, the console, the null device) instead.
    if (is_dos_device_name(component)) return false;
  }
  return true;
}

Expected<BinReader> BinReader::parse(ByteView image) {
  const std::uint64_t size = image.size();
  if (!is_magic_at(image, 0)) return failure("bin file is not valid!");

  BinReader reader;
  std::uint64_t p = magic_size;
  while (!is_magic_at(image, p)) {
    if (size - p < magic_size) {
      return failure("payload image ends without its terminator at offset " + std::to_string(p) + " of " +
                     std::to_string(size));
    }
    const std::uint64_t name_length = load_be32(image.data() + p);
    const std::uint64_t name_end = p + length_field_size + name_length;
    if (name_end > size) {
      return failure("range end index " + std::to_string(name_end) + " out of range for slice of length " +
                     std::to_string(size));
    }
    if (name_end + length_field_size > size) {
      return failure("index out of bounds: the len is " + std::to_string(size) + " but the index is " +
                     std::to_string(size));
    }
    const std::uint64_t data_length = load_be32(image.data() + name_end);
    const std::uint64_t data_start = name_end + length_field_size;
    if (data_start + data_length + digest_size > size) {
      return failure("payload entry at offset " + std::to_string(p) +
                     " runs past the end of the image: its data and digest end at " +
                     std::to_string(data_start + data_length + digest_size) + ", the image at " +
                     std::to_string(size));
    }
    const std::uint64_t next = data_start + data_length + digest_size;
    if (next < size) prefetch(image.data() + next);
    std::string name = lossy_utf8(image.subspan(p + length_field_size, name_length));
    if (!is_safe_relative_name(name)) return failure(unsafe_name_message("entry name", name));
    reader.entries.push_back(PayloadEntry{
        std::move(name),
        image.subspan(data_start, data_length),
        image.subspan(data_start + data_length, digest_size),
    });
    p = next;
  }
  reader.launch_target = lossy_utf8(image.subspan(p + magic_size));
  if (!is_safe_relative_name(reader.launch_target)) {
    return failure(unsafe_name_message("launch target", reader.launch_target));
  }
  // The launch path, in quotes, starts the child's command line, which Windows caps.
  if (const std::uint64_t units = utf16_length(reader.launch_target); units > max_launch_target_units) {
    return failure("payload launch target is " + std::to_string(units) +
                   " UTF-16 units long, more than a Windows command line holds (" +
                   std::to_string(max_launch_target_units) + ")");
  }
  return reader;
}

}  // namespace payload
