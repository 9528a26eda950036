#include "launcher/remove_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace launcher;

namespace {

// A file system that behaves as Windows does for the removal: POSIX-semantics deletion
// that ignores the read-only flag, a handle on a link that is the link, folders that
// cannot be marked while they hold anything, and files held open by another program
// without delete sharing that cannot be opened for deletion. Switches make it behave as
// file systems without the POSIX class do, or as Wine does with links.
struct FakeTree final : TreeFileSystem {
  // A node owns its children; target and parent only point. The map keeps children in name order,
  // which is the order list() returns, and the cases that stop halfway depend on it.
  struct Node {
    enum class Kind { file, folder, link } kind = Kind::file;
    bool read_only = false;
    bool held = false;  // open elsewhere without delete sharing
    Node* target = nullptr;
    Node* parent = nullptr;
    std::u16string name;
    std::map<std::u16string, std::unique_ptr<Node>> children;
  };
  // The mark belongs to the handle and not to the node, so nothing disappears until this handle is
  // closed.
  struct Handle {
    Node* node;
    bool delete_pending = false;
  };

  std::uint32_t posix_error = 0;  // what the POSIX disposition answers; 0: it works
  // When set, open() swaps a link for its target, so attributes, path, flag changes and deletion
  // through that handle all concern the target.
  bool link_handle_is_target = false;
  // Calls are counted on entry, so refused ones count too.
  int posix_calls = 0, classic_calls = 0, attribute_changes = 0;
  Node root;  // holds "vantoria" and "outside"
  // Closed handles stay here until the tree is destroyed. The unique_ptr keeps a handle's address
  // fixed while the vector grows, which the TreeItem pointers given out rely on.
  std::vector<std::unique_ptr<Handle>> handles;

  FakeTree() { root.kind = Node::Kind::folder; }

  // Puts the node in place of any child of that name, so plant() looks for an existing one first.
  // The returned pointer stays valid after the move, since only ownership changes hands.
  Node* add(Node* parent, const std::u16string& name, Node::Kind kind) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->name = name;
    node->parent = parent;
    Node* raw = node.get();
    parent->children[name] = std::move(node);
    return raw;
  }

  // "a/b/c" from `under`, folders made on the way; a trailing "/" makes a folder, ":r" read
  // only, ":h" held, "->x/y" a link to root's x/y.
  Node* plant(Node* under, std::string layout) {
    std::string target;
    // The arrow is cut off first, because the target has slashes of its own that must not be taken
    // for part of the planted path.
    if (auto arrow = layout.find("->"); arrow != std::string::npos) {
      target = layout.substr(arrow + 2);
      layout = layout.substr(0, arrow);
    }
    bool read_only = false, held = false;
    if (auto colon = layout.find(':'); colon != std::string::npos) {
      // The search starts at the colon, so an "r" in the file name does not count.
      read_only = layout.find('r', colon) != std::string::npos;
      held = layout.find('h', colon) != std::string::npos;
      layout = layout.substr(0, colon);
    }
    const bool folder = !layout.empty() && layout.back() == '/';
    if (folder) layout.pop_back();
    Node* at = under;
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = layout.find('/', start);
      // Copies char by char, so layouts must be plain ASCII.
      const std::u16string name(layout.begin() + start,
                                slash == std::string::npos ? layout.end() : layout.begin() + slash);
      if (slash == std::string::npos) {
        // An existing node is reused with its kind and children, but its flags are set anew from
        // this layout.
        auto found = at->children.find(name);
        Node* node = found != at->children.end()
                         ? found->second.get()
                         : add(at, name, folder ? Node::Kind::folder : Node::Kind::file);
        node->read_only = read_only;
        node->held = held;
        // The target is looked up now, so it must have been planted before the link; otherwise the
        // link points to null.
        if (!target.empty()) {
          node->kind = Node::Kind::link;
          node->target = find(target);
        }
        return node;
      }
      auto found = at->children.find(name);
      at = found != at->children.end() ? found->second.get() : add(at, name, Node::Kind::folder);
      start = slash + 1;
    }
  }

  // Returns null as soon as a part is missing. Links are not followed, and a trailing "/" finds
  // nothing because it asks for a child with an empty name.
  Node* find(const std::string& path) {
    Node* at = &root;
    std::size_t start = 0;
    while (at && start <= path.size()) {
      const std::size_t slash = path.find('/', start);
      const std::u16string name(path.begin() + start,
                                slash == std::string::npos ? path.end() : path.begin() + slash);
      auto found = at->children.find(name);
      at = found == at->children.end() ? nullptr : found->second.get();
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return at;
  }

  static std::uint32_t attributes_of(const Node& node) {
    std::uint32_t attributes = node.read_only ? attribute_read_only : 0;
    if (node.kind == Node::Kind::folder) attributes |= attribute_directory;
    if (node.kind == Node::Kind::link) {
      attributes |= attribute_reparse_point;
      // A link to a folder carries the directory bit as well as the reparse bit; a link to a file
      // does not. The removal is given these attributes for the top.
      if (node.target && node.target->kind == Node::Kind::folder) attributes |= attribute_directory;
    }
    return attributes ? attributes : 0x80;  // FILE_ATTRIBUTE_NORMAL
  }

  // Does not look at `held`; only open_child() does, so a test can open the top whatever its
  // flags.
  TreeItem open(Node* node) {
    if (link_handle_is_target && node->kind == Node::Kind::link) node = node->target;
    handles.push_back(std::make_unique<Handle>(Handle{node}));
    return handles.back().get();
  }

  static Node* node_of(TreeItem item) { return static_cast<Handle*>(item)->node; }

  // A name of several components follows the links on the way to its last one, as the
  // system does.
  TreeItem open_child(TreeItem directory, std::u16string_view name, bool, bool) override {
    Node* parent = node_of(directory);
    for (std::size_t separator; (separator = name.find(u'\\')) != std::u16string_view::npos;) {
      auto found = parent->children.find(std::u16string(name.substr(0, separator)));
      if (found == parent->children.end()) return nullptr;
      parent = found->second.get();
      if (parent->kind == Node::Kind::link) parent = parent->target;
      if (!parent || parent->kind != Node::Kind::folder) return nullptr;
      name.remove_prefix(separator + 1);
    }
    auto found = parent->children.find(std::u16string(name));
    if (found == parent->children.end() || found->second->held)
      return nullptr;  // gone, or a sharing violation
    return open(found->second.get());
  }

  void close(TreeItem item) override {
    // Erasing destroys the node and what it owns, so the handle's pointer is cleared afterwards.
    // The root has no parent and cannot be removed.
    auto* handle = static_cast<Handle*>(item);
    if (handle->delete_pending && handle->node->parent)
      handle->node->parent->children.erase(handle->node->name);
    handle->node = nullptr;
  }

  std::optional<std::uint32_t> attributes(TreeItem item) override { return attributes_of(*node_of(item)); }

  bool set_attributes(TreeItem item, std::uint32_t attributes) override {
    ++attribute_changes;
    // Only the read-only bit is kept. Through a handle that stands for a link's target this would
    // change the target, which would show as a missing ":r" on outside/o.txt.
    node_of(item)->read_only = (attributes & attribute_read_only) != 0;
    return true;
  }

  // Built from the node the handle stands for. With link_handle_is_target, vantoria/d/to-folder
  // answers \Device\Fake\outside, which gives the swap away.
  std::optional<std::u16string> final_path(TreeItem item) override {
    std::u16string path;
    for (const Node* node = node_of(item); node != &root; node = node->parent)
      path = u"\\" + node->name + path;
    return u"\\Device\\Fake" + path;
  }

  bool same_path(std::u16string_view a, std::u16string_view b) override {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
  }

  std::optional<std::vector<ListedItem>> list(TreeItem directory) override {
    std::vector<ListedItem> items;
    // The attributes are those of the entry itself, so a link is listed as a link even when
    // opening it yields its target. The list is a copy and stays usable while children are
    // deleted.
    for (const auto& [name, node] : node_of(directory)->children)
      items.push_back({name, attributes_of(*node)});
    return items;
  }

  std::uint32_t mark_for_deletion(TreeItem item, Disposition disposition) override {
    auto* handle = static_cast<Handle*>(item);
    // A set posix_error is returned before the item is looked at. The classic way refuses
    // read-only items, so their flag has to be cleared first through set_attributes().
    if (disposition == Disposition::posix) {
      ++posix_calls;
      if (posix_error) return posix_error;
    } else {
      ++classic_calls;
      if (handle->node->read_only) return 5;  // ERROR_ACCESS_DENIED
    }
    // Children leave the map only in close(), so a folder is refused while a marked child is still
    // open. A link has no children here, whatever its target holds.
    if (handle->node->kind == Node::Kind::folder && !handle->node->children.empty()) return 145;  // not empty
    handle->delete_pending = true;
    return 0;
  }

  // Every path below `node`, links marked with "@" and not entered, read-only ones with ":r".
  static void collect(const Node& node, const std::string& prefix, std::vector<std::string>& out) {
    // Uses the notation of plant() for folders and read-only items. A held file has no mark of its
    // own, so "h.bin:h" is expected back as "h.bin".
    for (const auto& [name, child] : node.children) {
      const std::string path = prefix + std::string(name.begin(), name.end());
      const char* mark = child->kind == Node::Kind::link ? "@" : child->kind == Node::Kind::folder ? "/" : "";
      out.push_back(path + mark + (child->read_only ? ":r" : ""));
      if (child->kind == Node::Kind::folder) collect(*child, path + "/", out);
    }
  }
  std::vector<std::string> everything() {
    std::vector<std::string> out;
    collect(root, "", out);
    return out;
  }
};

using Paths = std::vector<std::string>;
// Serves both as the layout to plant and as the expected result, which works because its marks
// mean the same in plant() and collect(). The read-only file makes a cleared flag visible.
const Paths outside = {"outside/", "outside/o.txt:r", "outside/sub/", "outside/sub/s.txt"};
const Paths outside_left = outside;

Paths with_outside(Paths paths) {
  paths.insert(paths.begin(), outside_left.begin(), outside_left.end());
  // everything() lists depth first by name, and sorting whole paths must give the same order. It
  // would not for a folder "d" beside a file "d.txt", since "." sorts before "/", so cases should
  // avoid such pairs.
  std::sort(paths.begin(), paths.end());
  return paths;
}

struct Case {
  const char* what;
  Paths tree;  // below "vantoria/"; "vantoria" alone plants the top as it is given
  std::uint32_t posix_error;
  bool link_handle_is_target;
  Paths left;  // everything that stays, "outside" aside
  int posix_calls, classic_calls;
  std::u16string_view last = {};  // the top's item to go after all the others
};

TEST(RemoveTree, ItemByItemDecisionsOnAFileSystemThatBehavesAsWindows) {
  const Case cases[] = {
      {"a whole tree goes with the POSIX disposition",
       {"vantoria/a.txt", "vantoria/d/e/f.txt", "vantoria/d/g/", "vantoria/z.txt"},
       0,
       false,
       {},
       7,
       0},
      {"read-only items go too, their flags untouched",
       {"vantoria/ro.txt:r", "vantoria/d/:r", "vantoria/d/x.txt:r"},
       0,
       false,
       {},
       4,
       0},
      {"without the POSIX class (87) a classic pass removes what is left",
       {"vantoria/ro.txt:r", "vantoria/d/x.txt", "vantoria/d/y.txt:r"},
       87,
       false,
       {},
       1,
       5},
      {"error 1 switches to the classic pass", {"vantoria/a.txt", "vantoria/b/"}, 1, false, {}, 1, 3},
      {"error 50 switches to the classic pass", {"vantoria/a.txt"}, 50, false, {}, 1, 2},
      {"another first-pass error stops the removal without a second pass",
       {"vantoria/a.txt", "vantoria/b.txt"},
       5,
       false,
       {"vantoria/", "vantoria/a.txt", "vantoria/b.txt"},
       1,
       0},
      {"a file held without delete sharing stops the pass there",
       {"vantoria/a.txt", "vantoria/d/c.txt", "vantoria/d/h.bin:h", "vantoria/d/i.txt", "vantoria/z.txt"},
       0,
       false,
       {"vantoria/", "vantoria/d/", "vantoria/d/h.bin", "vantoria/d/i.txt", "vantoria/z.txt"},
       2,
       0},
      {"the same in the classic pass",
       {"vantoria/a.txt", "vantoria/d/h.bin:h", "vantoria/z.txt"},
       87,
       false,
       {"vantoria/", "vantoria/d/", "vantoria/d/h.bin", "vantoria/z.txt"},
       1,
       1},
      {"links inside the tree go as links, what they point at stays",
       {"vantoria/a.txt", "vantoria/d/to-folder->outside", "vantoria/d/to-file->outside/o.txt",
        "vantoria/z.txt"},
       0,
       false,
       {},
       6,
       0},
      {"so they do in the classic pass, with no read-only flag cleared through them",
       {"vantoria/d/to-file->outside/o.txt", "vantoria/to-folder->outside/sub"},
       87,
       false,
       {},
       1,
       4},
      {"a link whose handle stands for its target stops the removal",
       {"vantoria/a.txt", "vantoria/d/to-folder->outside", "vantoria/z.txt"},
       0,
       true,
       {"vantoria/", "vantoria/d/", "vantoria/d/to-folder@", "vantoria/z.txt"},
       1,
       0},
      {"so does a file link whose handle stands for its target",
       {"vantoria/to-file->outside/o.txt", "vantoria/z.txt"},
       0,
       true,
       {"vantoria/", "vantoria/to-file@", "vantoria/z.txt"},
       0,
       0},
      {"the marker named last goes after every other item at the top: a pass that stops leaves it",
       {"vantoria/.marker", "vantoria/a.txt", "vantoria/d/h.bin:h", "vantoria/z.txt"},
       0,
       false,
       {"vantoria/", "vantoria/.marker", "vantoria/d/", "vantoria/d/h.bin"},
       2,
       0,
       u".MARKER"},
      {"so does the classic pass",
       {"vantoria/.marker", "vantoria/a.txt", "vantoria/d/h.bin:h", "vantoria/z.txt"},
       87,
       false,
       {"vantoria/", "vantoria/.marker", "vantoria/d/", "vantoria/d/h.bin"},
       1,
       2,
       u".marker"},
      {"and a whole tree goes with it",
       {"vantoria/.marker", "vantoria/a.txt", "vantoria/d/x.txt"},
       87,
       false,
       {},
       1,
       5,
       u".marker"},
  };
  for (const Case& c : cases) {
    FakeTree fs;
    fs.posix_error = c.posix_error;
    fs.link_handle_is_target = c.link_handle_is_target;
    for (const std::string& layout : outside) fs.plant(&fs.root, layout);
    FakeTree::Node* top = fs.plant(&fs.root, "vantoria/");
    for (const std::string& layout : c.tree) fs.plant(&fs.root, layout);
    TreeItem handle = fs.open(top);
    remove_opened_tree(fs, handle, FakeTree::attributes_of(*top), nullptr, c.last);
    fs.close(handle);
    EXPECT_EQ(fs.everything(), with_outside(c.left)) << c.what;
    EXPECT_EQ(fs.posix_calls, c.posix_calls) << c.what;
    EXPECT_EQ(fs.classic_calls, c.classic_calls) << c.what;
    if (c.posix_error == 0) {
      EXPECT_EQ(fs.attribute_changes, 0) << c.what;
    }
  }
}

TEST(RemoveTree, ATopThatIsALinkGoesAsTheLinkOrStays) {
  const struct {
    const char* what;
    const char* top;
    bool link_handle_is_target;
    Paths left;
  } cases[] = {
      {"a link to a folder goes as the link", "vantoria->outside", false, {}},
      {"a link to a folder whose handle stands for its target stays",
       "vantoria->outside",
       true,
       {"vantoria@"}},
      {"a link to a file is no directory and stays", "vantoria->outside/o.txt", false, {"vantoria@"}},
      {"a plain file of that name stays", "vantoria", false, {"vantoria"}},
  };
  for (const auto& c : cases) {
    FakeTree fs;
    fs.link_handle_is_target = c.link_handle_is_target;
    for (const std::string& layout : outside) fs.plant(&fs.root, layout);
    // Planted straight from the case, with no folder "vantoria" made first, because plant() would
    // reuse that node.
    FakeTree::Node* top = fs.plant(&fs.root, c.top);
    TreeItem handle = fs.open(top);
    remove_opened_tree(fs, handle, FakeTree::attributes_of(*top));
    fs.close(handle);
    EXPECT_EQ(fs.everything(), with_outside(c.left)) << c.what;
  }
}

TEST(RemoveTree, AFolderOfItsOwnGoesWholeOnlyWhenMarkedOrEmptyAndOtherwiseOnlyThePackedFiles) {
  const std::vector<std::string> packed = {".\\a.txt", ".\\d\\b.txt", ".\\missing.txt", ".\\ro.txt",
                                           ".\\sub"};
  const struct {
    const char* what;
    Paths tree;  // below "vantoria/"
    std::vector<std::string> extra_entries;
    std::uint32_t posix_error;
    bool link_handle_is_target;
    OwnedRemoval outcome;
    Paths left;
  } cases[] = {
      {"a marked folder goes whole, what no entry names included",
       {"vantoria/.vantoria-owner", "vantoria/a.txt", "vantoria/other.txt", "vantoria/d/keep.txt"},
       {},
       0,
       false,
       OwnedRemoval::whole,
       {}},
      {"so does an empty one", {}, {}, 0, false, OwnedRemoval::whole, {}},
      {"an unmarked one keeps everything but the packed files",
       {"vantoria/a.txt", "vantoria/d/b.txt", "vantoria/d/keep.txt", "vantoria/other.txt",
        "vantoria/ro.txt:r", "vantoria/sub/inside.txt"},
       {},
       0,
       false,
       OwnedRemoval::packed_files_only,
       {"vantoria/", "vantoria/d/", "vantoria/d/keep.txt", "vantoria/other.txt", "vantoria/sub/",
        "vantoria/sub/inside.txt"}},
      {"the same where the POSIX disposition is missing: the read-only one goes by the classic one",
       {"vantoria/a.txt", "vantoria/ro.txt:r", "vantoria/other.txt"},
       {},
       87,
       false,
       OwnedRemoval::packed_files_only,
       {"vantoria/", "vantoria/other.txt"}},
      {"a marker that is a folder marks nothing",
       {"vantoria/.vantoria-owner/", "vantoria/a.txt", "vantoria/other.txt"},
       {},
       0,
       false,
       OwnedRemoval::packed_files_only,
       {"vantoria/", "vantoria/.vantoria-owner/", "vantoria/other.txt"}},
      {"nor does one an entry may have written",
       {"vantoria/.vantoria-owner", "vantoria/other.txt"},
       {".\\.VANTORIA-OWNER."},
       0,
       false,
       OwnedRemoval::packed_files_only,
       {"vantoria/", "vantoria/.vantoria-owner", "vantoria/other.txt"}},
      {"a packed file reached through a folder link stays, and so does what it points at",
       {"vantoria/d->outside/sub", "vantoria/a.txt", "vantoria/other.txt"},
       {".\\d\\s.txt"},
       0,
       false,
       OwnedRemoval::packed_files_only,
       {"vantoria/", "vantoria/d@", "vantoria/other.txt"}},
      {"a packed file that is a link goes as the link",
       {"vantoria/a.txt->outside/o.txt", "vantoria/other.txt"},
       {},
       0,
       false,
       OwnedRemoval::packed_files_only,
       {"vantoria/", "vantoria/other.txt"}},
      {"and stays when its handle stands for the target",
       {"vantoria/a.txt->outside/o.txt", "vantoria/other.txt"},
       {},
       0,
       true,
       OwnedRemoval::packed_files_only,
       {"vantoria/", "vantoria/a.txt@", "vantoria/other.txt"}},
      {"a packed file in use stays and the next ones still go",
       {"vantoria/a.txt:h", "vantoria/d/b.txt", "vantoria/other.txt"},
       {},
       0,
       false,
       OwnedRemoval::packed_files_only,
       {"vantoria/", "vantoria/a.txt", "vantoria/d/", "vantoria/other.txt"}},
  };
  for (const auto& c : cases) {
    FakeTree fs;
    fs.posix_error = c.posix_error;
    fs.link_handle_is_target = c.link_handle_is_target;
    for (const std::string& layout : outside) fs.plant(&fs.root, layout);
    FakeTree::Node* top = fs.plant(&fs.root, "vantoria/");
    for (const std::string& layout : c.tree) fs.plant(&fs.root, layout);
    std::vector<payload::PayloadEntry> entries;
    for (const std::vector<std::string>* names : {&packed, &c.extra_entries}) {
      for (const std::string& name : *names) entries.push_back({name, {}, {}});
    }
    TreeItem handle = fs.open(top);
    EXPECT_EQ(remove_opened_tree(fs, handle, FakeTree::attributes_of(*top), &entries), c.outcome) << c.what;
    fs.close(handle);
    EXPECT_EQ(fs.everything(), with_outside(c.left)) << c.what;
  }
}

}  // namespace
