#include "launcher/remove_tree.h"

#include <utility>

namespace launcher {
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
Outcome delete_tree(TreeFileSystem& fs, TreeItem top, std::uint32_t top_attributes, Disposition disposition) {
  const bool classic = disposition == Disposition::classic;
  std::vector<Level> levels;
  {
    auto path = fs.final_path(top);
    auto items = fs.list(top);
    if (!path || !items) return Outcome::stopped;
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

}  // namespace

void remove_opened_tree(TreeFileSystem& fs, TreeItem top, std::optional<std::uint32_t> path_attributes) {
  const std::optional<std::uint32_t> attributes = fs.attributes(top);
  if (!attributes || !is_directory(*attributes)) return;  // a plain file of that name stays
  if ((path_attributes && is_link(*path_attributes)) || is_link(*attributes)) {
    // The top is a link: only the link itself may go, and only through a handle that
    // really is the link.
    if (!is_link(*attributes)) return;
    if (delete_item(fs, top, *attributes, Disposition::posix, false) == Outcome::unsupported) {
      delete_item(fs, top, *attributes, Disposition::classic, false);
    }
    return;
  }
  if (delete_tree(fs, top, *attributes, Disposition::posix) == Outcome::unsupported) {
    delete_tree(fs, top, *attributes, Disposition::classic);
  }
}

}  // namespace launcher
