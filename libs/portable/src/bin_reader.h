// The payload image: its reader, and the extraction of its entries.
#pragma once

#include <span>
#include <string>
#include <vector>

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

  // Ends the run with a fatal error when the image is malformed.
  static BinReader parse(ByteView image);
};

// The eight bytes that open the image and close its entry list.
inline constexpr std::string_view payload_magic = "vantoria";
