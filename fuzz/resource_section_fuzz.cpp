// The icon and version readers on arbitrary files: they either refuse the file with a
// message or return images that a resource section can be laid out from, and back.
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"
#include "pack/resource_section.h"

using namespace pack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ResourceBytes file(data, size);
  try {
    const std::vector<IconImage> images = read_icon_images(file);
    require(!images.empty(), "an accepted icon file has an image");
    std::size_t total = 0;
    for (const IconImage& image : images) {
      require(!image.data.empty(), "an accepted image has data");
      require(image.bit_count != 0 && image.planes != 0, "an accepted image has its bit count and planes");
      total += image.data.size();
    }
    const std::vector<unsigned char> section = layout_resource_section({images, std::nullopt}, 0x1000);
    require(section.size() >= total, "the section holds every image");
  } catch (const std::runtime_error& e) {
    require(*e.what() != '\0', "a refusal says why");
  }
  try {
    const VersionResource version = version_from_pe(file);
    require(version.data.size() >= 6 + 32, "a copied version resource has its header and key");
  } catch (const std::runtime_error& e) {
    require(*e.what() != '\0', "a refusal says why");
  }
  return 0;
}
