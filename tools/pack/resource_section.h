// The launcher's resources as the packer writes them: the icon group VANTORIA_ICON and,
// on request, a version resource, laid out as a complete resource section.
//
// Every reader takes untrusted bytes and fails with a message that says what is wrong
// (without the file's name, which the caller adds).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "payload/failure.h"

namespace pack {
using namespace payload;

using ResourceBytes = std::span<const unsigned char>;

// One image of an icon, with the fields its icon-group entry carries.
struct IconImage {
  std::uint8_t width = 0;  // 0 stands for 256
  std::uint8_t height = 0;
  std::uint8_t colour_count = 0;
  std::uint16_t planes = 1;
  std::uint16_t bit_count = 0;
  std::vector<unsigned char> data;  // a PNG file or a DIB, as an RT_ICON resource holds it
};

// The images of an icon file, told apart by content: every image of a .ico, the one image
// of a .png, or the images of the first icon group of a Windows program. Anything else is
// refused.
Expected<std::vector<IconImage>> read_icon_images(ResourceBytes file);

Expected<std::vector<IconImage>> icon_images_from_ico(ResourceBytes file);
Expected<std::vector<IconImage>> icon_images_from_png(ResourceBytes file);
Expected<std::vector<IconImage>> icon_images_from_pe(ResourceBytes file);

// The file properties the packer can be asked for; an absent one is not written.
struct VersionFields {
  std::optional<std::string> file_version;  // "1", "1.2", "1.2.3" or "1.2.3.4", each 0-65535
  std::optional<std::string> product_version;
  std::optional<std::string> product_name;
  std::optional<std::string> company;
  std::optional<std::string> description;
  std::optional<std::string> copyright;
  std::optional<std::string> original_filename;

  bool any() const;
};

// The four parts of a version "a.b.c.d" (missing parts are 0) as the two words of the
// fixed file information; fails for any other text.
Expected<std::uint64_t> parse_version_number(const std::string& text);

// A VS_VERSIONINFO block: fixed file information, one string table for language 1033 in
// Unicode, and the matching translation.
Expected<std::vector<unsigned char>> build_version_info(const VersionFields& fields);

// A version resource as stored in a program, with its language.
struct VersionResource {
  std::vector<unsigned char> data;
  std::uint16_t language = 1033;
};

// The first version resource of a Windows program, unchanged.
Expected<VersionResource> version_from_pe(ResourceBytes file);

struct ResourceSet {
  std::vector<IconImage> icons;            // the group VANTORIA_ICON; at least one
  std::optional<VersionResource> version;  // RT_VERSION id 1, when asked for
};

// A complete resource section meant to be loaded at `section_rva`: the group VANTORIA_ICON
// (language 1033) over RT_ICON ids 1..n, and RT_VERSION id 1 when the set has one.
Expected<std::vector<unsigned char>> layout_resource_section(const ResourceSet& resources,
                                                             std::uint32_t section_rva);

}  // namespace pack
