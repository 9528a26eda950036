// The launcher the packer carries, made ready for the payload: the icon, file properties
// and settings asked for, as sections before it.
#pragma once

#include <span>
#include <vector>

#include "pack/pack_command_line.h"
#include "pack/pe_image.h"
#include "payload/failure.h"

namespace pack {
using namespace payload;

// The launcher image with the sections it gets before the payload, and their bytes.
struct Launcher {
  PeImage image;
  std::vector<std::vector<unsigned char>> contents;
};

// `stub` (the launcher the packer carries), ready to take a payload section.
Expected<PeImage> launcher_image(std::span<const unsigned char> stub);

// `stub` with the icon and file properties asked for. Everything is read and checked here,
// before any output is opened.
Expected<Launcher> prepared_launcher(const PackOptions& options, std::span<const unsigned char> stub);

}  // namespace pack
