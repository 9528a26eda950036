// A file mapped for reading, so that a launcher of any size costs no copy in memory.
#pragma once

#include <string>

#include "pack/pack_files.h"
#include "payload/bin_reader.h"

struct MappedFile {
  MappedBytes mapped;
  FileIdentity identity;
  // `path` is UTF-8; a file that cannot be opened, is not a regular one or cannot be mapped
  // throws PackError naming it.
  explicit MappedFile(const std::string& path);
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { unmap_file(mapped); }
  ByteView bytes() const { return {mapped.data, mapped.size}; }
};
