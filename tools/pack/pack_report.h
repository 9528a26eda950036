// What the pack command tells once its output is written: the timings file asked for, the
// closing line, and the notes on what the user left to the packer.
#pragma once

#include <chrono>
#include <vector>

#include "pack/image_output.h"
#include "pack/pack_command_line.h"
#include "pack/used_options.h"

namespace pack {

// `options` as given, `used` as packed; `start` is when the run began.
Expected<void> report_pack(const PackOptions& options, const UsedOptions& used,
                           const std::vector<SourceFile>& files, const ImageOutput& out,
                           std::chrono::steady_clock::time_point start);

// The closing line and notes of --embed.
void report_embed(const PackOptions& options, const ImageOutput& out);

}  // namespace pack
