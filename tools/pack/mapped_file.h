// A file mapped for reading, so that a launcher of any size costs no copy in memory.
#pragma once

#include <filesystem>
#include <string>

#include "pack/file_io.h"
#include "payload/bin_reader.h"
#include "payload/failure.h"

namespace pack {
using namespace payload;

struct MappedFile {
  UniqueMapping mapped;
  FileIdentity identity;
  ByteView bytes() const { return {mapped.get().data, mapped.get().size}; }
};

// Maps the file `path`; one that cannot be opened, is not a regular file or cannot be mapped
// fails, naming it.
Expected<MappedFile> map_for_reading(const std::filesystem::path& path);

}  // namespace pack
