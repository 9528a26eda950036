// Side-by-side versions on Windows: the version folder made, marked and held, files taken
// from the other versions, and the unused ones renamed and removed.
#include <string>
#include <string_view>
#include <vector>

#include "launcher/buffer_pool.h"
#include "launcher/messages.h"
#include "launcher/progress_window.h"
#include "launcher/remove_tree.h"
#include "launcher/side_by_side.h"
#include "payload/md5.h"
#include "payload/path.h"
#include "payload/utf.h"
#include "payload/versions.h"
#include "windows/long_path.h"

namespace launcher {
using namespace payload;

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct FindHandle {
  HANDLE handle;
  ~FindHandle() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

bool is_plain_folder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Calls `each(name, attributes)` for every item of `folder` but "." and "..".
template <typename Each>
void for_each_item(const std::u16string& folder, Each each) {
  WIN32_FIND_DATAW found;
  const FindHandle find{FindFirstFileExW(wide(file_system_path(join_path(folder, u"*"))), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0)};
  if (find.handle == INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string_view name =
        as_u16(found.cFileName, static_cast<std::size_t>(lstrlenW(found.cFileName)));
    if (name != u"." && name != u"..") each(name, found.dwFileAttributes);
  } while (FindNextFileW(find.handle, &found));
}

bool is_marked(const std::u16string& folder) {
  const DWORD attributes =
      GetFileAttributesW(wide(file_system_path(join_path(folder, version_marker_wide_name))));
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// The marked folders of other versions' names, renamed ones included when `retired`.
std::vector<std::u16string> other_versions(const std::u16string& install_dir, std::u16string_view current,
                                           bool retired) {
  std::vector<std::u16string> folders;
  for_each_item(install_dir, [&](std::u16string_view name, DWORD attributes) {
    if (!is_plain_folder(attributes) || !is_other_version_name(name, current)) return;
    if (!retired && name.ends_with(retired_suffix)) return;
    std::u16string folder = join_path(install_dir, name);
    if (is_marked(folder)) folders.push_back(std::move(folder));
  });
  return folders;
}

// The items of a folder, links left out (never entered): their paths, and whether each is
// a folder.
struct FolderItems {
  std::vector<std::u16string> paths;
  std::vector<unsigned char> folders;
};

FolderItems items_of(const std::u16string& folder) {
  FolderItems items;
  for_each_item(folder, [&](std::u16string_view name, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return;
    items.paths.push_back(join_path(folder, name));
    items.folders.push_back((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  });
  return items;
}

// Whether one of the items is or holds a file used by a program: one that a running
// program maps (its .exe, its libraries) refuses to be opened for writing, on Windows and
// under Wine alike (where a folder holding one can still be renamed), and one open without
// write or without delete sharing refuses an open for writing and deletion. The open
// shares everything, so that it never refuses the launcher, which reads with every
// sharing. A file that cannot be opened for any other reason counts as in use too: nothing
// tells it apart.
bool holds_file_in_use(const FolderItems& items) {
  for (std::size_t i = 0; i < items.paths.size(); ++i) {
    if (items.folders[i]) {
      if (holds_file_in_use(items_of(items.paths[i]))) return true;
      continue;
    }
    const UniqueHandle file(CreateFileW(wide(file_system_path(items.paths[i])), GENERIC_WRITE | DELETE,
                                        share_all, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
    if (!file && GetLastError() != ERROR_FILE_NOT_FOUND) return true;
  }
  return false;
}

// Whether a version folder is in use: held by a launcher of its version (which refuses an
// open for deletion), or holding a file in use. The folder stays open for deletion while
// its files are tried, so that no launcher of that version can take its hold meanwhile (it
// waits for it): none is then at work in the folder, and none starts its program, which a
// write open of the program's file refuses. Its own items are listed before: a folder
// open for deletion cannot be listed.
bool in_use(const std::u16string& folder) {
  const FolderItems items = items_of(folder);
  const UniqueHandle whole(CreateFileW(wide(file_system_path(folder)), DELETE, share_all, nullptr,
                                       OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !whole || holds_file_in_use(items);
}

// Creates the missing folders on the way to `path`; failures are left for the file to meet.
void make_parents(const std::u16string& path, std::size_t from) {
  for (std::size_t i = from; i < path.size(); ++i) {
    if (is_path_separator(path[i])) CreateDirectoryW(wide(file_system_path(path.substr(0, i))), nullptr);
  }
}

constexpr std::size_t copy_piece_size = std::size_t{256} << 10;

// Reads the open `source` whole, writing it into `target` when there is one, and answers
// whether all of it went and its MD5 is `digest`.
bool read_checked(const UniqueHandle& source, HANDLE target, const std::string& digest) {
  const PoolBuffer piece(run_pool(), copy_piece_size);
  Md5 md5;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source.get(), piece.get(), static_cast<DWORD>(copy_piece_size), &got, nullptr))
      return false;
    if (got == 0) break;
    md5.update({piece.get(), got});
    DWORD written = 0;
    if (target && (!WriteFile(target, piece.get(), got, &written, nullptr) || written != got)) return false;
    pump_progress_window();
  }
  return to_hex(md5.finish()) == digest;
}

UniqueHandle open_for_reading(const std::u16string& path, DWORD access = GENERIC_READ) {
  return UniqueHandle(CreateFileW(wide(file_system_path(path)), access, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// Makes `target` a new name of the file `from`, the missing folders on its way made when the
// system says they are missing; GetLastError says why not.
bool make_link(const std::u16string& from, const std::u16string& target, std::size_t below) {
  const std::u16string native_from = file_system_path(from);
  const std::u16string native_target = file_system_path(target);
  if (CreateHardLinkW(wide(native_target), wide(native_from), nullptr)) return true;
  if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
  make_parents(target, below);
  return CreateHardLinkW(wide(native_target), wide(native_from), nullptr) != 0;
}

// Reads the new name whole and checks its digest; a name that does not hold the entry's content
// goes again (only this name: the other version keeps its file).
bool linked_checked(const std::u16string& target, const std::string& digest) {
  const UniqueHandle linked = open_for_reading(target, GENERIC_READ | DELETE);
  if (linked && read_checked(linked, nullptr, digest)) return true;
  if (!linked) {
    DeleteFileW(wide(file_system_path(target)));
    return false;
  }
  FILE_DISPOSITION_INFO gone{TRUE};
  SetFileInformationByHandle(linked.get(), FileDispositionInfo, &gone, sizeof gone);
  return false;
}

}  // namespace

SideBySide begin_side_by_side(const BinReader& reader, const std::u16string& install_dir) {
  SideBySide side;
  side.version = version_folder_name(image_identity(reader.entries, reader.launch_target));
  side.version_dir = join_path(install_dir, side.version);
  const std::u16string path = file_system_path(side.version_dir);
  // Another launcher may remove a folder of this name between its making and its holding
  // (the one it renamed for its removal): made again then. One that tests whether the
  // folder is in use, or removes it, refuses the hold for a while: waited for, up to 30 s.
  for (int attempt = 0, waited = 0; attempt < 4 && !side.hold;) {
    if (CreateDirectoryW(wide(path), nullptr)) {
      const UniqueHandle marker(
          CreateFileW(wide(file_system_path(join_path(side.version_dir, version_marker_wide_name))),
                      GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
    }
    side.hold.reset(CreateFileW(wide(path), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!side.hold && GetLastError() == ERROR_SHARING_VIOLATION && ++waited < 3000)
      Sleep(10);
    else
      ++attempt;
  }
  side.others = other_versions(install_dir, side.version, false);
  for (const std::u16string& other : side.others) side.linkable.push_back(!in_use(other));
  return side;
}

bool copy_from_other_version(const PayloadEntry& entry, const SideBySide& side) {
  if (side.others.empty()) return false;
  const std::u16string relative = utf8_to_utf16(entry.name);
  const std::u16string target = join_path(side.version_dir, relative);
  const std::size_t below = side.version_dir.size() + 1;
  const std::string digest = lossy_utf8(entry.digest);
  bool looked_up = false;
  for (std::size_t i = 0; i < side.others.size(); ++i) {
    const std::u16string& other = side.others[i];
    const std::u16string from = join_path(other, relative);
    // A link is made only over a missing name, so it needs no lookup of its own.
    if (side.linkable[i]) {
      if (make_link(from, target, below)) {
        if (!linked_checked(target, digest)) return false;
        print_message("linking " + utf16_to_utf8_lossy(target) + " from " + utf16_to_utf8_lossy(other) +
                      "\n");
        return true;
      }
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
      // A file system without links: copied instead.
    }
    if (!looked_up) {
      if (GetFileAttributesW(wide(file_system_path(target))) != INVALID_FILE_ATTRIBUTES) return false;
      looked_up = true;
    }
    const UniqueHandle source = open_for_reading(from);
    if (!source) continue;
    make_parents(target, below);
    // Only created, as write_entry creates a name it believes absent.
    const UniqueHandle copy(CreateFileW(wide(file_system_path(target)), GENERIC_WRITE | DELETE, share_all,
                                        nullptr, CREATE_NEW, 0, nullptr));
    if (!copy) return false;
    if (read_checked(source, copy.get(), digest)) {
      print_message("copying " + utf16_to_utf8_lossy(target) + " from " + utf16_to_utf8_lossy(other) + "\n");
      return true;
    }
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(copy.get(), FileDispositionInfo, &gone, sizeof gone);
    return false;
  }
  return false;
}

void remove_unused_versions(const std::u16string& install_dir, const SideBySide& side) {
  for (const std::u16string& folder : other_versions(install_dir, side.version, true)) {
    if (in_use(folder)) continue;
    // Renamed at once after the test: Windows refuses to rename a folder in which anything
    // is open, and every launcher of that version holds its folder so.
    std::u16string retired = folder;
    if (!retired.ends_with(retired_suffix)) {
      retired += retired_suffix;
      if (!MoveFileExW(wide(file_system_path(folder)), wide(file_system_path(retired)), 0)) continue;
    }
    // The marker goes last: a removal that stops part-way (a file that refuses, the launcher
    // ended) leaves a marked folder, which a later start finishes removing.
    remove_install_dir(retired, {}, false, version_marker_wide_name);
    if (GetFileAttributesW(wide(file_system_path(retired))) == INVALID_FILE_ATTRIBUTES)
      print_message("removed " + utf16_to_utf8_lossy(folder) + "\n");
  }
}

}  // namespace launcher
