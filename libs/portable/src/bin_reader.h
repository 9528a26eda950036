// The payload image: its reader, and the extraction of its entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buffer_pool.h"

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

  // Ends the run with a fatal error when the image is malformed, which includes an entry
  // name or launch target that is_safe_relative_name refuses.
  static BinReader parse(ByteView image);
};

// Whether joining `name` to the install directory stays inside it: false for a rooted or
// absolute name (a leading "\" or "/", which covers the "\\" forms), for one with a
// component of two or more dots and nothing else (both "\" and "/" separate components),
// and for one holding ":" anywhere (a drive, or an alternate data stream). The empty name
// is safe.
bool is_safe_relative_name(std::string_view name);

// The eight bytes that open the image and close its entry list.
inline constexpr std::string_view payload_magic = "vantoria";

// The decoded content of one entry, in order: a list of chunks that grow as the decoder
// fills them, so that holding the content never needs a copy of it, nor a single buffer
// that grows by reallocation. The chunks belong to the run's pool.
struct DecodedContent {
  struct Chunk {
    PoolBuffer bytes;
    std::size_t size = 0;  // bytes filled; every chunk but the last is full
  };
  std::vector<Chunk> chunks;
  std::uint64_t size = 0;  // all chunks together
};

// The whole content of the entry's Brotli stream, decoded in memory from `data` in place.
// Ends the run with a fatal error when the stream is damaged or cut short.
DecodedContent decompress_entry(const PayloadEntry& entry);

// Brings the entry's file below `install_dir` up to date: left alone when its MD5 matches
// the entry's digest, otherwise decoded and written over. A folder that cannot be created
// or a file that cannot be written is passed over silently; an existing file that cannot
// be read, or a stream that cannot be decoded, ends the run. Windows only.
void write_entry(const PayloadEntry& entry, std::u16string_view install_dir);
