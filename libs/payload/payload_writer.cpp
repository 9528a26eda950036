#include "payload/payload_writer.h"

#include "payload/byte_order.h"
#include "payload/payload_format.h"

namespace payload {
std::string image_start() { return std::string(payload_magic); }

std::string entry_start(std::string_view name, std::uint64_t data_size) {
  std::string fields;
  fields.reserve(2 * length_field_size + name.size());
  append_be32(fields, static_cast<std::uint32_t>(name.size()));
  fields += name;
  append_be32(fields, static_cast<std::uint32_t>(data_size));
  return fields;
}

std::string image_end(std::string_view launch_target) {
  std::string fields(payload_magic);
  fields += launch_target;
  return fields;
}

std::vector<unsigned char> build_payload_image(std::span<const PackedEntry> entries,
                                               std::string_view launch_target) {
  std::vector<unsigned char> image;
  const auto append = [&](std::string_view bytes) { image.insert(image.end(), bytes.begin(), bytes.end()); };
  append(image_start());
  for (const PackedEntry& entry : entries) {
    append(entry_start(entry.name, entry.data.size()));
    image.insert(image.end(), entry.data.begin(), entry.data.end());
    // No length precedes the digest, so one that is not exactly 32 characters would shift
    // everything after it.
    append(entry.digest);
  }
  append(image_end(launch_target));
  return image;
}

}  // namespace payload
