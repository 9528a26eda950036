// The clean-reinstall removal of the install directory tree: the walk and its per-item
// decisions here, portable; the file system behind a small seam, so that tests can drive
// the walk through a fake that behaves as Windows does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "payload/bin_reader.h"

namespace launcher {
using payload::PayloadEntry;

// The Windows values the walk decides by.
inline constexpr std::uint32_t attribute_read_only = 0x1;
inline constexpr std::uint32_t attribute_directory = 0x10;
inline constexpr std::uint32_t attribute_reparse_point = 0x400;
inline constexpr std::uint32_t error_invalid_function = 1;
inline constexpr std::uint32_t error_not_supported = 50;
inline constexpr std::uint32_t error_invalid_parameter = 87;

// POSIX semantics (the name goes at once) and read-only items included, or the classic
// disposition of file systems that lack that class.
enum class Disposition { posix, classic };

struct ListedItem {
  std::u16string name;
  std::uint32_t attributes;  // as the directory listing gives them
};

// An item opened by the file system; null for none.
using TreeItem = void*;

// The operations the removal needs of the file system.
struct TreeFileSystem {
  virtual ~TreeFileSystem() = default;
  // Opens `name` inside `directory` as itself, never following a link; null when it
  // cannot. `list`: to be listed; `write_attributes`: its attributes may be changed.
  // `name` may be a path of several components joined by "\": the links on the way to
  // the last one are followed, as the system follows them.
  virtual TreeItem open_child(TreeItem directory, std::u16string_view name, bool list,
                              bool write_attributes) = 0;
  virtual void close(TreeItem item) = 0;
  virtual std::optional<std::uint32_t> attributes(TreeItem item) = 0;
  virtual bool set_attributes(TreeItem item, std::uint32_t attributes) = 0;
  // The name the system has for what `item` refers to.
  virtual std::optional<std::u16string> final_path(TreeItem item) = 0;
  // Whether two final paths name the same place, as the system compares names.
  virtual bool same_path(std::u16string_view a, std::u16string_view b) = 0;
  // Every entry of the directory but "." and "..".
  virtual std::optional<std::vector<ListedItem>> list(TreeItem directory) = 0;
  // Marks the item for deletion; 0, or the Windows error.
  virtual std::uint32_t mark_for_deletion(TreeItem item, Disposition disposition) = 0;
};

// How the clean reinstall of a folder went.
enum class OwnedRemoval {
  none,              // no directory of its own there: nothing, a file, or a link
  whole,             // the tree, as far as it could be deleted
  packed_files_only  // a folder that may be others': only the packed files were deleted
};

// Removes the tree whose top directory `fs` has opened as `top` (as itself, a link not
// followed), the top included; `path_attributes` are those of the top's path, if it has
// any. A top that is no directory stays; a top that is a link goes as a link, or stays
// when its handle does not say it is one. Below it, a link is deleted as a link and never
// entered, and an item whose handle is not at its place in the tree, or that cannot be
// deleted, stops the removal there. A first pass with the POSIX disposition that the file
// system does not support (errors 1, 50, 87) is followed by a classic one over what is left.
//
// Given `own_folder_entries`, the folder is a launcher's own, which others may share: the
// whole tree goes only when it is empty or holds the owner marker as a plain file and no
// entry may have put it there (may_name_owner_marker). Otherwise only the
// entries' files go, each only when no link lies on its way (its final path is the one
// its name spells), and nothing else: a name reached otherwise, a folder, or a file that
// cannot be deleted stays, and the next entries are still tried.
//
// Given `last`, the item of that name at the top is deleted after every other one there: a
// marker that tells the folder apart, which a removal that stops part-way then leaves.
OwnedRemoval remove_opened_tree(TreeFileSystem& fs, TreeItem top,
                                std::optional<std::uint32_t> path_attributes,
                                const std::vector<PayloadEntry>* own_folder_entries = nullptr,
                                std::u16string_view last = {});

// Removes the install directory tree without ever following a link, silently: a path that
// is missing or is not a directory is left alone, and the removal stops at the first item
// it cannot delete. For a launcher `named` with an install name of its own, the folder may
// be others': remove_opened_tree with `entries` then, and a folder not removed whole for
// want of the marker is named on standard error. `last` as for remove_opened_tree.
// Windows only.
OwnedRemoval remove_install_dir(const std::u16string& install_dir, const std::vector<PayloadEntry>& entries,
                                bool named, std::u16string_view last = {});

}  // namespace launcher
