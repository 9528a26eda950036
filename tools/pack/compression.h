// Compression: one file into its stream and its digest.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "pack/held_streams.h"
#include "pack/pack_command_line.h"
#include "pack/source_tree.h"
#include "payload/failure.h"

namespace pack {
using namespace payload;

// Reads `file` in pieces into the encoder and its digest, holding the stream it gives in
// `file.stream`; memory per file stays at the encoder's and two pieces. The file stored as
// `target` is checked to be a program Windows can start as it is read. Running out of
// memory is a failure that names the file.
Expected<void> compress_file(SourceFile& file, const std::string& target, int root_fd,
                             const PackOptions& options, StreamStore& store,
                             std::atomic<std::uint64_t>& done_bytes);

}  // namespace pack
