#include "pack/program_resources.h"

#include "pack/launcher_resources.h"
#include "pack/pe_image.h"
#include "payload/byte_order.h"

namespace pack {

Expected<std::vector<unsigned char>> with_resources(std::vector<unsigned char> program,
                                                    const ResourceSet& resources) {
  Expected<PeImage> image = load_pe_image(std::move(program));
  if (!image) return failure("the program cannot take resources: " + image.error().message);
  Expected<std::vector<unsigned char>> section = add_resource_section(*image, resources);
  if (!section) return section.error();

  std::vector<unsigned char> out = finished_headers(*image);
  const std::span<const unsigned char> body = stub_body(*image);
  out.insert(out.end(), body.begin(), body.end());
  const PeSection& added = image->headers.sections.back();
  out.resize(added.raw_offset, 0);  // the gap up to the file alignment
  out.insert(out.end(), section->begin(), section->end());
  out.resize(file_size(*image), 0);
  PeChecksum sum;
  sum.add(out);
  store_le32(out.data() + checksum_offset(*image), sum.finish());
  return out;
}

}  // namespace pack
