// What a run knows of the folders it has created below the install directory: each held
// nothing when it was made, so a name in it exists only if an entry of this run put it
// there. That spares the lookup of a name that must be missing, which under Wine scans
// the whole folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {
// A set of keys, hashed with open addressing: the keys in the order they came, and a table
// of their places, twice their number or more (0 free, else the key's index + 1).
class KeySet {
 public:
  bool contains(std::u16string_view key) const;
  void insert(const std::u16string& key);
  void clear();
  bool empty() const { return keys_.empty(); }

 private:
  std::size_t slot_of(std::u16string_view key) const;  // its slot, or the free one it would take

  std::vector<std::u16string> keys_;
  std::vector<std::uint32_t> table_;
};

// Keys are paths below the install directory as the file system compares them: the
// components without "." ones, upper-cased, joined by "\"; "" is the install directory.
struct NewFolders {
  KeySet created;  // folders this run made
  KeySet used;     // names this run has put into them
};

// A folder this run could not make (a full path, as it was asked for) and the system's
// error code for it. Nothing is said of it unless a file that belongs inside it then
// cannot be created: that report names the folder, whose own failure is the cause.
struct FolderFailure {
  std::u16string folder;
  std::uint32_t error = 0;
};

// The key of `relative`, or nothing when the file system might see two spellings of it as
// one where the keys differ: a component with a character beyond ASCII (its letter case
// rules), "~" (short names), a trailing dot or space (dropped by Windows), one of two or
// more dots, a device name, a character no file name may hold, or an empty component.
std::optional<std::u16string> name_key(std::u16string_view relative);

// The folder part of a key: "" for a name directly in the install directory.
std::u16string_view parent_key(std::u16string_view key);

// Whether the name of `key` is certainly absent: its folder was made by this run and no
// entry of this run has put that name there.
bool known_absent(const NewFolders& folders, std::u16string_view key);

// Records a folder made by this run; it takes up its name in its parent as well.
void note_folder_created(NewFolders& folders, const std::u16string& key);

// Records that an entry has put (or tried to put) something at `key`. A name without a
// key might be any name, so it ends all knowledge of the folders made so far. Nothing is
// kept while no folder has been made: one made afterwards holds none of the names.
void note_name_used(NewFolders& folders, const std::optional<std::u16string>& key);

// Whether `failure` is that of a folder holding `path`, at any depth: the folder's path
// followed by a separator begins `path`.
bool failed_above(const std::optional<FolderFailure>& failure, std::u16string_view path);

}  // namespace launcher
