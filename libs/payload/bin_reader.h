// The payload reader: the image's entries and launch target, as views into the image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payload/failure.h"

namespace payload {
using ByteView = std::span<const unsigned char>;

// One packed file. `data` and `digest` view the payload image in place.
struct PayloadEntry {
  std::string name;  // lossy UTF-8 of the stored name: the path below the install directory
  ByteView data;     // one complete Brotli stream
  ByteView digest;   // 32 bytes, meant to be the lower-case hex MD5 of the content
};

struct BinReader {
  std::vector<PayloadEntry> entries;
  std::string launch_target;

  // Fails when the image is malformed, which includes an entry name or launch target that
  // is_safe_relative_name refuses; the failure names the check that found it.
  static Expected<BinReader> parse(ByteView image);
};

// A launch target longer than a Windows command line (this many UTF-16 units) could never
// be started, so the reader refuses it.
inline constexpr std::uint64_t max_launch_target_units = 32767;

// Whether joining `name` to the install directory stays inside it: false for a rooted or
// absolute name (a leading "\" or "/", which covers the "\\" forms), for one with a
// component of two or more dots and nothing else (both "\" and "/" separate components),
// for one holding ":" anywhere (a drive, or an alternate data stream), and for one with a
// component that Windows reads as a device (is_dos_device_name), and for one holding a
// control character (below U+0020, NUL among them). The empty name is safe.
bool is_safe_relative_name(std::string_view name);

}  // namespace payload
