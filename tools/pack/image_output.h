// Writes a payload image to an open file, either bare or as the payload section of a
// packed launcher. The image arrives in pieces in its own order; for a launcher the
// headers are written last, once the image's length and the file's checksum are known, so
// the image is never held whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pack/output_file.h"
#include "pack/pe_image.h"
#include "pack/prepared_launcher.h"
#include "payload/failure.h"

namespace pack {
using namespace payload;

struct ImageOutput {
  int fd = -1;
  std::string path;                 // for messages
  std::optional<PeImage> launcher;  // none: a bare image
  PeChecksum checksum;              // of everything written after the headers
  std::uint64_t image_size = 0;
  std::vector<unsigned char> buffer;  // small pieces are gathered here
};

// Failures name `path` and the system's reason.
ImageOutput open_bare_output(int fd, std::string path);
// `launcher` may already hold appended sections (resources); `contents` holds their bytes,
// in the same order. The payload section comes after them, as the last section.
Expected<ImageOutput> open_launcher_output(PeImage launcher,
                                           std::span<const std::vector<unsigned char>> contents, int fd,
                                           std::string path);
Expected<void> write_image_bytes(ImageOutput& out, std::span<const unsigned char> bytes);
// Fails at once when an image of `size` bytes could not be written (too large for an
// executable), so that a known size is refused before any work.
Expected<void> check_image_size(ImageOutput& out, std::uint64_t size);
// Pads the payload section, then writes the headers and the checksum.
Expected<void> finish_output(ImageOutput& out);

// Starts the image in the temporary file of `pending`: inside `launcher`, or bare without one.
Expected<ImageOutput> open_image_output(PendingOutput& pending, std::optional<Launcher> launcher);

// The launcher's headers and checksum, then the output in place of the temporary file.
Expected<void> commit_output(PendingOutput& pending, ImageOutput& out);

}  // namespace pack
