/*
 * Gives a launcher its own resource and settings sections. Each function appends a section header
 * to the image and returns the section's bytes, which the caller keeps in the order of the calls
 * for open_launcher_output to write. Both have to run before that, since the payload section must
 * be the last.
 */
#include "pack/launcher_resources.h"

#include <algorithm>
#include <string_view>

namespace pack {
namespace {

constexpr std::uint32_t resource_directory = 2;
constexpr std::string_view resource_section_name = ".rsrc";
constexpr std::string_view stale_resource_section_name = ".rsrc0";

}  // namespace

Expected<std::vector<unsigned char>> add_resource_section(PeImage& launcher, const ResourceSet& resources) {
  PeHeaders& h = launcher.headers;
  // The layout's size does not depend on where it is loaded, only its data entries do.
  const Expected<std::vector<unsigned char>> sized = layout_resource_section(resources, 0);
  if (!sized) return sized.error();
  Expected<PeSection> added =
      append_section(launcher, resource_section_name, section_initialized_data | section_read, sized->size());
  if (!added) return failure("cannot add the resource section: " + added.error().message);
  // Laid out a second time now that the address is known; the first layout served only to size the
  // section.
  Expected<std::vector<unsigned char>> content = layout_resource_section(resources, added->virtual_address);
  if (!content) return content.error();
  if (auto pointed = set_data_directory(launcher, resource_directory, added->virtual_address,
                                        static_cast<std::uint32_t>(content->size()));
      !pointed) {
    return failure("cannot point the resource directory at the new section: " + pointed.error().message);
  }
  // Only the stub's sections are searched, so the one just added keeps the name. The stub's old
  // resources stay in the file under another name, and the directory no longer points at them.
  for (std::size_t i = 0; i < launcher.stub_sections; ++i) {
    PeSection& s = h.sections[i];
    if (s.name != resource_section_name) continue;
    // The stub's section headers are written as the stub has them, so the name is changed
    // in its header bytes too.
    unsigned char* name = launcher.file.data() + h.section_table_offset + i * section_header_size;
    // The name field is eight bytes padded with zeros; ".rsrc0" fills six of them.
    std::fill(name, name + 8, 0);
    std::copy(stale_resource_section_name.begin(), stale_resource_section_name.end(), name);
    s.name = stale_resource_section_name;
  }
  return std::move(*content);
}

Expected<std::vector<unsigned char>> add_settings_section(PeImage& launcher,
                                                          const LauncherSettings& settings) {
  std::vector<unsigned char> content = settings_bytes(settings);
  Expected<PeSection> added =
      append_section(launcher, settings_section_name, payload_section_characteristics, content.size());
  if (!added) return failure("cannot add the settings section: " + added.error().message);
  return content;
}

}  // namespace pack
