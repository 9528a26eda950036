// The image: every file compressed on all cores and written in image order as it is done.
#pragma once

#include <string>
#include <vector>

#include "pack/image_output.h"
#include "pack/pack_command_line.h"
#include "pack/source_tree.h"
#include "payload/failure.h"

namespace pack {
using namespace payload;

// Compresses every file on `options.jobs` threads (no more than the memory holds) while
// this thread writes the finished streams in image order to `out`, so the image does not
// depend on which thread took which file and no stream is held longer than until its turn.
// Each file's times are kept in it for --timings. Of the files that failed, the first in
// image order is named.
Expected<void> write_image(std::vector<SourceFile>& files, const std::string& target, int root_fd,
                           const PackOptions& options, ImageOutput& out);

}  // namespace pack
