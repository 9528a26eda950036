#include "payload/versions.h"

#include "payload/path.h"
#include "payload/windows_names.h"

namespace payload {

namespace {

bool is_version_name(std::u16string_view name) {
  if (name.size() != version_name_length) return false;
  for (const char16_t c : name) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

}  // namespace

std::u16string version_folder_name(const ImageIdentity& image) {
  std::u16string name;
  for (std::size_t i = 0; i < version_name_length / 2; ++i) {
    name += u"0123456789abcdef"[image[i] >> 4];
    name += u"0123456789abcdef"[image[i] & 15];
  }
  return name;
}

bool is_other_version_name(std::u16string_view name, std::u16string_view current) {
  if (name.ends_with(retired_suffix))
    return is_version_name(name.substr(0, name.size() - retired_suffix.size()));
  return is_version_name(name) && name != current;
}

bool may_name_version_marker(std::string_view entry_name) {
  const std::string_view top = top_level_name(entry_name);
  return !top.empty() && windows_reads_as(top, version_marker_name);
}

}  // namespace payload
