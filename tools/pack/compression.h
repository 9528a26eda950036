// Compression: each file into its stream, all of them on every core into the image, and the pack command.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pack/held_streams.h"
#include "pack/pack_command_line.h"
#include "pack/pack_output.h"
#include "pack/source_tree.h"
#include "payload/failure.h"

namespace pack {
using namespace payload;

// Reads `file` in pieces into the encoder and its digest, holding the stream it gives in
// `file.stream`; memory per file stays at the encoder's and two pieces. The file stored as
// `target` is checked to be a program Windows can start as it is read.
Expected<void> compress_file(SourceFile& file, const std::string& target, int root_fd,
                             const PackOptions& options, StreamStore& store,
                             std::atomic<std::uint64_t>& done_bytes);

// Compresses every file on `options.jobs` threads while this thread writes the finished
// streams in image order to `options.output` (inside `launcher`, or bare without one), so
// the image does not depend on which thread took which file and no stream is held longer
// than until its turn. Gives the launcher's size in memory (0 for a bare image).
Expected<std::uint64_t> pack_files(std::vector<SourceFile>& files, const std::string& target, int root_fd,
                                   const PackOptions& options, std::optional<Launcher> launcher);

// The pack command: the folder `options.app_dir` into a launcher made from `stub`, or into
// a bare image; the exit status, or the failure that stopped it.
Expected<int> pack(const PackOptions& options, std::span<const unsigned char> stub);

}  // namespace pack
