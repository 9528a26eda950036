// The icon and version readers on arbitrary files: they either refuse the file with a
// message or return images that a resource section can be laid out from, and back.
#include <vector>

#include "fuzz_support.h"
#include "pack/resource_section.h"

using namespace pack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ResourceBytes file(data, size);
  if (const Expected<std::vector<IconImage>> images = read_icon_images(file); images) {
    require(!images->empty(), "an accepted icon file has an image");
    std::size_t total = 0;
    for (const IconImage& image : *images) {
      require(!image.data.empty(), "an accepted image has data");
      require(image.bit_count != 0 && image.planes != 0, "an accepted image has its bit count and planes");
      total += image.data.size();
    }
    const Expected<std::vector<unsigned char>> section =
        layout_resource_section({*images, std::nullopt}, 0x1000);
    require(static_cast<bool>(section), "accepted images can be laid out");
    require(section->size() >= total, "the section holds every image");
  } else {
    require(!images.error().message.empty(), "a refusal says why");
  }
  if (const Expected<VersionResource> version = version_from_pe(file); version) {
    require(version->data.size() >= 6 + 32, "a copied version resource has its header and key");
  } else {
    require(!version.error().message.empty(), "a refusal says why");
  }
  return 0;
}
