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

std::size_t KeySet::slot_of(std::u16string_view key) const {
  std::uint32_t hash = 2166136261u;  // FNV-1a over the units
  for (const char16_t c : key) hash = (hash ^ c) * 16777619u;
  const std::size_t mask = table_.size() - 1;
  std::size_t slot = hash & mask;
  while (table_[slot] != 0 && keys_[table_[slot] - 1] != key) slot = (slot + 1) & mask;
  return slot;
}

bool KeySet::contains(std::u16string_view key) const { return !table_.empty() && table_[slot_of(key)] != 0; }

void KeySet::insert(const std::u16string& key) {
  if (contains(key)) return;
  if (2 * (keys_.size() + 1) > table_.size()) {
    table_.assign(table_.empty() ? 64 : 2 * table_.size(), 0);
    for (std::uint32_t index = 0; index < keys_.size(); ++index) table_[slot_of(keys_[index])] = index + 1;
  }
  keys_.push_back(key);
  table_[slot_of(key)] = static_cast<std::uint32_t>(keys_.size());
}

void KeySet::clear() {
  keys_.clear();
  table_.clear();
}

std::optional<std::u16string> name_key(std::u16string_view relative) {
  std::u16string key;
  if (relative.empty()) return key;
  for (const std::u16string_view component : path_components(relative)) {
    if (component == u".") continue;
    // This also refuses "..", so no key can climb out of the install directory.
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
  return folders.created.contains(parent_key(key)) && !folders.used.contains(key);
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
