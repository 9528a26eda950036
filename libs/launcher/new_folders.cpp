#include "launcher/new_folders.h"

#include <string>

#include "payload/ascii.h"
#include "payload/path.h"
#include "payload/windows_names.h"

namespace launcher {
using namespace payload;

namespace {

bool plain_character(char16_t c) {
  if (c < 0x20 || c >= 0x7f) return false;
  return std::u16string_view(u"\\/:*?\"<>|~").find(c) == std::u16string_view::npos;
}

}  // namespace

std::optional<std::u16string> name_key(std::u16string_view relative) {
  std::u16string key;
  if (relative.empty()) return key;
  for (const std::u16string_view component : path_components(relative)) {
    if (component == u".") continue;
    if (component.empty() || component.back() == u'.' || component.back() == u' ') return std::nullopt;
    std::string narrow;
    for (char16_t c : component) {
      if (!plain_character(c)) return std::nullopt;
      narrow += static_cast<char>(c);
    }
    if (is_dos_device_name(narrow)) return std::nullopt;
    if (!key.empty()) key += u'\\';
    for (char16_t c : component) key += ascii_upper(c);
  }
  return key;
}

std::u16string_view parent_key(std::u16string_view key) {
  const std::size_t last = key.rfind(u'\\');
  return last == std::u16string_view::npos ? std::u16string_view{} : key.substr(0, last);
}

bool known_absent(const NewFolders& folders, std::u16string_view key) {
  if (key.empty()) return false;  // the install directory itself
  return folders.created.contains(std::u16string(parent_key(key))) &&
         !folders.used.contains(std::u16string(key));
}

void note_folder_created(NewFolders& folders, const std::u16string& key) {
  folders.created.insert(key);
  if (!key.empty()) folders.used.insert(key);
}

void note_name_used(NewFolders& folders, const std::optional<std::u16string>& key) {
  if (!key) {
    folders.created.clear();
    folders.used.clear();
    return;
  }
  // Before this run has made a folder there is nothing to record: a folder it makes later
  // is empty when made. A second run, which makes none, then keeps no set of every name.
  if (!folders.created.empty()) folders.used.insert(*key);
}

bool failed_above(const std::optional<FolderFailure>& failure, std::u16string_view path) {
  if (!failure || failure->folder.empty()) return false;
  const std::u16string_view folder = failure->folder;
  return path.size() > folder.size() && path.starts_with(folder) && is_path_separator(path[folder.size()]);
}

}  // namespace launcher
