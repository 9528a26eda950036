// The pack command: a folder into a launcher or a bare image, and --embed, an image as it is
// into a launcher.
#pragma once

#include <span>

#include "pack/command_failure.h"
#include "pack/pack_command_line.h"

namespace pack {
using namespace payload;

// The folder `options.app_dir` into a launcher made from `stub`, or into a bare image.
CommandOutcome pack(const PackOptions& options, std::span<const unsigned char> stub);

// Any file taken unchanged as the payload image: the launcher judges it when it runs. A
// Windows program (a launcher given for its image) is refused.
CommandOutcome embed(const PackOptions& options, std::span<const unsigned char> stub);

}  // namespace pack
