// What a pack run packs with: the launch target, the options it completes, and the refusals
// of what would make the launcher fail on every run.
#pragma once

#include <filesystem>
#include <optional>

#include "pack/command_failure.h"
#include "pack/pack_command_line.h"
#include "pack/source_tree.h"

namespace pack {

struct UsedOptions {
  LaunchTarget target;
  PackOptions options;  // as packed: with what --from-target takes from the target
};

// The launch target among `names`, and `options` completed by it. Refused as a wrong option
// is: a working folder that no packed file lies in, a packed name that the launcher keeps for
// a file of its own, --side-by-side into the shared folder.
Expected<UsedOptions, CommandFailure> used_options(const PackOptions& options, const PackedNames& names);

// The same refusals for the entries of the image that --embed takes. An image that does not
// parse is left to the launcher to refuse, as without the options.
std::optional<CommandFailure> embedded_image_refusal(const PackOptions& options,
                                                     const std::filesystem::path& image);

}  // namespace pack
