#include "launcher/remove_tree.h"

#include <utility>

#include "payload/launcher_settings.h"
#include "payload/path.h"
#include "payload/utf.h"

namespace launcher {
using namespace payload;

namespace {

enum class Outcome { removed, unsupported, stopped };

bool is_link(std::uint32_t attributes) { return (attributes & attribute_reparse_point) != 0; }
bool is_directory(std::uint32_t attributes) { return (attributes & attribute_directory) != 0; }

// An item opened through the file system, closed with it.
class OpenItem {
 public:
  OpenItem(TreeFileSystem& fs, TreeItem item) : fs_(&fs), item_(item) {}
  OpenItem(const OpenItem&) = delete;
  OpenItem& operator=(const OpenItem&) = delete;
  OpenItem(OpenItem&& other) noexcept : fs_(other.fs_), item_(std::exchange(other.item_, nullptr)) {}
  OpenItem& operator=(OpenItem&&) = delete;
  ~OpenItem() {
    if (item_) fs_->close(item_);
  }
  TreeItem get() const { return item_; }

 private:
  TreeFileSystem* fs_;
  TreeItem item_;
};

Outcome outcome_of(std::uint32_t error, Disposition disposition) {
  if (error == 0) return Outcome::removed;
  const bool unsupported =
      error == error_invalid_function || error == error_not_supported || error == error_invalid_parameter;
  return disposition == Disposition::posix && unsupported ? Outcome::unsupported : Outcome::stopped;
}

Outcome delete_item(TreeFileSystem& fs, TreeItem item, std::uint32_t attributes, Disposition disposition,
                    bool clear_read_only) {
  // The classic disposition refuses a read-only item: clear the flag first, and put it
  // back when the item cannot be deleted after all.
  const bool cleared = disposition == Disposition::classic && clear_read_only &&
                       (attributes & attribute_read_only) &&
                       fs.set_attributes(item, attributes & ~attribute_read_only);
  const std::uint32_t error = fs.mark_for_deletion(item, disposition);
  if (error != 0 && cleared) fs.set_attributes(item, attributes);
  return outcome_of(error, disposition);
}

// Whether `item` really is the entry `name` of the directory whose final path is
// `directory_path`. A handle opened on a link can stand for the link's target instead
// (Wine opens links that way); deleting through it would reach outside the tree.
bool is_at(TreeFileSystem& fs, TreeItem item, std::u16string_view directory_path, std::u16string_view name) {
  const std::optional<std::u16string> path = fs.final_path(item);
  if (!path) return false;
  std::u16string expected(directory_path);
  if (expected.empty() || expected.back() != u'\\') expected += u'\\';
  expected += name;
  return fs.same_path(*path, expected);
}

// A directory being emptied: its handle (none of its own for the top one) and its listing.
struct Level {
  std::optional<OpenItem> owned;
  TreeItem directory;
  std::uint32_t attributes;
  std::u16string path;  // its final path
  std::vector<ListedItem> items;
  std::size_t next = 0;
};

// Deletes the tree below `top` and then `top` itself, depth first, without recursion so
// that no depth of tree can exhaust the stack. Stops at the first item it cannot delete.
// The item named `last` at the top goes after all the others.
Outcome delete_tree(TreeFileSystem& fs, TreeItem top, std::uint32_t top_attributes, Disposition disposition,
                    std::u16string_view last) {
  const bool classic = disposition == Disposition::classic;
  std::vector<Level> levels;
  {
    auto path = fs.final_path(top);
    auto items = fs.list(top);
    if (!path || !items) return Outcome::stopped;
    for (ListedItem& item : *items) {
      if (!last.empty() && fs.same_path(item.name, last)) {
        std::swap(item, items->back());
        break;
      }
    }
    levels.push_back({std::nullopt, top, top_attributes, std::move(*path), std::move(*items)});
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.items.size()) {
      // Its contents are gone; the directory goes when its handle is closed.
      const Outcome outcome = delete_item(fs, level.directory, level.attributes, disposition, true);
      if (outcome != Outcome::removed) return outcome;
      levels.pop_back();
      continue;
    }
    const ListedItem& listed = level.items[level.next++];
    const bool listed_as_link = is_link(listed.attributes);
    const bool listed_as_directory = is_directory(listed.attributes) && !listed_as_link;
    OpenItem item(fs, fs.open_child(level.directory, listed.name, listed_as_directory, classic));
    if (!item.get()) return Outcome::stopped;
    const std::optional<std::uint32_t> attributes = fs.attributes(item.get());
    if (!attributes || !is_at(fs, item.get(), level.path, listed.name)) return Outcome::stopped;

    if (listed_as_link || is_link(*attributes)) {
      // A link goes as a link. Where the handle does not say it is one, it stands for the
      // target: nothing may be deleted through it.
      if (!is_link(*attributes)) return Outcome::stopped;
      const Outcome outcome = delete_item(fs, item.get(), *attributes, disposition, false);
      if (outcome != Outcome::removed) return outcome;
      continue;
    }
    if (is_directory(*attributes)) {
      if (!listed_as_directory) return Outcome::stopped;  // changed since it was listed
      auto path = fs.final_path(item.get());
      auto items = fs.list(item.get());
      if (!path || !items) return Outcome::stopped;
      const TreeItem directory = item.get();
      levels.push_back({std::move(item), directory, *attributes, std::move(*path), std::move(*items)});
      continue;
    }
    const Outcome outcome = delete_item(fs, item.get(), *attributes, disposition, true);
    if (outcome != Outcome::removed) return outcome;
  }
  return Outcome::removed;
}

// Deletes the file of each entry below `top` and nothing else. The file is opened as
// itself by its path below the top; a link on the way would be followed, so the file's
// final path must be the one its name spells. A name that is
// reached otherwise, that is a folder, or that cannot be deleted stays.
void delete_entry_files(TreeFileSystem& fs, TreeItem top, std::u16string_view top_path,
                        const std::vector<PayloadEntry>& entries) {
  Disposition disposition = Disposition::posix;
  for (const PayloadEntry& entry : entries) {
    // The packer's names begin with ".\\", which only the Win32 layer takes away; any other
    // spelling that the system does not read as it is fails to open or to match.
    const std::u16string name = utf8_to_utf16(entry.name);
    std::u16string_view path = name;
    while (path.starts_with(u".\\")) path.remove_prefix(2);
    if (path.empty()) continue;
    const OpenItem item(fs, fs.open_child(top, path, false, true));
    const std::optional<std::uint32_t> attributes = item.get() ? fs.attributes(item.get()) : std::nullopt;
    // A folder stays; a link goes as a link, its target untouched.
    if (!attributes || (is_directory(*attributes) && !is_link(*attributes)) ||
        !is_at(fs, item.get(), top_path, path))
      continue;
    const bool clear_read_only = !is_link(*attributes);
    if (delete_item(fs, item.get(), *attributes, disposition, clear_read_only) == Outcome::unsupported) {
      disposition = Disposition::classic;
      delete_item(fs, item.get(), *attributes, disposition, clear_read_only);
    }
  }
}

}  // namespace

OwnedRemoval remove_opened_tree(TreeFileSystem& fs, TreeItem top,
                                std::optional<std::uint32_t> path_attributes,
                                const std::vector<PayloadEntry>* own_folder_entries,
                                std::u16string_view last) {
  const std::optional<std::uint32_t> attributes = fs.attributes(top);
  if (!attributes || !is_directory(*attributes))
    return OwnedRemoval::none;  // a plain file of that name stays
  if ((path_attributes && is_link(*path_attributes)) || is_link(*attributes)) {
    // The top is a link: only the link itself may go, and only through a handle that
    // really is the link.
    if (!is_link(*attributes)) return OwnedRemoval::none;
    if (delete_item(fs, top, *attributes, Disposition::posix, false) == Outcome::unsupported) {
      delete_item(fs, top, *attributes, Disposition::classic, false);
    }
    return OwnedRemoval::none;
  }
  if (own_folder_entries) {
    const std::optional<std::u16string> path = fs.final_path(top);
    const std::optional<std::vector<ListedItem>> items = fs.list(top);
    if (!path || !items) return OwnedRemoval::none;  // as the whole removal, it stops before anything
    // A marker that an entry may have written proves nothing. Anyone who could put a
    // marker there could as well remove the folder: a plain file in the listing is enough.
    bool marked = false;
    for (const ListedItem& item : *items) {
      if (fs.same_path(item.name, owner_marker_wide_name) && !is_directory(item.attributes) &&
          !is_link(item.attributes))
        marked = true;
    }
    for (const PayloadEntry& entry : *own_folder_entries) {
      if (may_name_owner_marker(entry.name)) marked = false;
    }
    if (!items->empty() && !marked) {
      delete_entry_files(fs, top, *path, *own_folder_entries);
      return OwnedRemoval::packed_files_only;
    }
  }
  if (delete_tree(fs, top, *attributes, Disposition::posix, last) == Outcome::unsupported) {
    delete_tree(fs, top, *attributes, Disposition::classic, last);
  }
  return OwnedRemoval::whole;
}

}  // namespace launcher
