// The clean-reinstall removal of the install directory tree.
//
// ntdll is always mapped, so its functions are looked up in the loaded module.
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "remove_tree.h"
#include "win.h"

namespace {

using CreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                            PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
struct Ntdll {
  CreateFileFunction create_file = nullptr;
};

// mingw-w64's header hides this class behind a version test that can never hold.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

enum class Disposition { posix, classic };
enum class Outcome { removed, unsupported, stopped };

struct ListedItem {
  std::u16string name;
  DWORD attributes;
};

constexpr DWORD settable_attributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool is_link(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool is_directory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

std::optional<DWORD> attributes_of(HANDLE item) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(item, FileBasicInfo, &info, sizeof info)) return std::nullopt;
  return info.FileAttributes;
}

bool set_attributes(HANDLE item, DWORD attributes) {
  FILE_BASIC_INFO info{};  // zero times leave the times as they are
  info.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(item, FileBasicInfo, &info, sizeof info) != 0;
}

// The name the system has for what a handle refers to.
std::optional<std::u16string> final_path_of(HANDLE item) {
  return read_growing_text([item](wchar_t* buffer, DWORD capacity) {
    return GetFinalPathNameByHandleW(item, buffer, capacity, VOLUME_NAME_NT);
  });
}

// Whether `item` really is the entry `name` of the directory whose final path is
// `directory_path`. A handle opened on a link can stand for the link's target instead
// (Wine opens links that way, folders and files alike); deleting through it would reach
// outside the tree.
bool is_at(HANDLE item, std::u16string_view directory_path, std::u16string_view name) {
  const std::optional<std::u16string> path = final_path_of(item);
  if (!path) return false;
  std::u16string expected(directory_path);
  if (expected.empty() || expected.back() != u'\\') expected += u'\\';
  expected += name;
  return CompareStringOrdinal(wide(*path), static_cast<int>(path->size()), wide(expected),
                              static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

// Every entry of a directory but "." and "..", read through its handle.
std::optional<std::vector<ListedItem>> list_directory(HANDLE directory) {
  std::vector<ListedItem> items;
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));  // the records need 8-byte alignment
  const DWORD buffer_size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  FILE_INFO_BY_HANDLE_CLASS info_class = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(directory, info_class, buffer.data(), buffer_size)) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return items;
      return std::nullopt;
    }
    info_class = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t offset = 0;;) {
      const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      std::u16string_view name = as_u16(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != u"." && name != u"..") items.push_back({std::u16string(name), record->FileAttributes});
      if (record->NextEntryOffset == 0) break;
      offset += record->NextEntryOffset;
    }
  }
}

// Opens `name` inside `parent` as itself: a link is opened as the link, never followed.
UniqueHandle open_child(const Ntdll& nt, HANDLE parent, const std::u16string& name, ACCESS_MASK access) {
  if (name.size() * sizeof(char16_t) > 0xFFFE) return UniqueHandle();
  UNICODE_STRING object_name;
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(char16_t));
  object_name.MaximumLength = object_name.Length;
  object_name.Buffer = const_cast<wchar_t*>(wide(name));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK status_block{};
  HANDLE item = nullptr;
  const NTSTATUS status = nt.create_file(
      &item, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &status_block, nullptr, 0,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
      FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) return UniqueHandle();
  return UniqueHandle(item);
}

// Marks an opened item for deletion; 0 on success, else the Windows error.
DWORD delete_item(HANDLE item, DWORD attributes, Disposition disposition, bool clear_read_only) {
  if (disposition == Disposition::posix) {
    FILE_DISPOSITION_INFO_EX info{};
    info.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                 FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    return SetFileInformationByHandle(item, file_disposition_info_ex, &info, sizeof info) ? 0
                                                                                          : GetLastError();
  }
  // The classic disposition refuses a read-only item: clear the flag first, and put it
  // back when the item cannot be deleted after all.
  const bool cleared = clear_read_only && (attributes & FILE_ATTRIBUTE_READONLY) &&
                       set_attributes(item, attributes & settable_attributes & ~FILE_ATTRIBUTE_READONLY);
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  if (SetFileInformationByHandle(item, FileDispositionInfo, &info, sizeof info)) return 0;
  const DWORD error = GetLastError();
  if (cleared) set_attributes(item, attributes & settable_attributes);
  return error;
}

Outcome outcome_of(DWORD error, Disposition disposition) {
  if (error == 0) return Outcome::removed;
  const bool unsupported =
      error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER;
  return disposition == Disposition::posix && unsupported ? Outcome::unsupported : Outcome::stopped;
}

// A directory being emptied: its handle (none of its own for the top one) and its listing.
struct Level {
  UniqueHandle owned;
  HANDLE directory;
  DWORD attributes;
  std::u16string path;  // its final path
  std::vector<ListedItem> items;
  std::size_t next = 0;
};

// Deletes the tree below `top` and then `top` itself, depth first, without recursion so
// that no depth of tree can exhaust the stack. Stops at the first item it cannot delete.
Outcome delete_tree(const Ntdll& nt, HANDLE top, DWORD top_attributes, Disposition disposition) {
  const bool classic = disposition == Disposition::classic;
  std::vector<Level> levels;
  {
    auto path = final_path_of(top);
    auto items = list_directory(top);
    if (!path || !items) return Outcome::stopped;
    levels.push_back({UniqueHandle(), top, top_attributes, std::move(*path), std::move(*items)});
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.items.size()) {
      // Its contents are gone; the directory goes when its handle is closed.
      const Outcome outcome =
          outcome_of(delete_item(level.directory, level.attributes, disposition, classic), disposition);
      if (outcome != Outcome::removed) return outcome;
      levels.pop_back();
      continue;
    }
    const ListedItem& listed = level.items[level.next++];
    const bool listed_as_link = is_link(listed.attributes);
    const bool listed_as_directory = is_directory(listed.attributes) && !listed_as_link;
    ACCESS_MASK access = DELETE;
    if (listed_as_directory) access |= FILE_LIST_DIRECTORY;
    if (classic) access |= FILE_WRITE_ATTRIBUTES;
    UniqueHandle item = open_child(nt, level.directory, listed.name, access);
    if (!item) return Outcome::stopped;
    const std::optional<DWORD> attributes = attributes_of(item.get());
    if (!attributes || !is_at(item.get(), level.path, listed.name)) return Outcome::stopped;

    if (listed_as_link || is_link(*attributes)) {
      // A link goes as a link. Where the handle does not say it is one, it stands for the
      // target (Wine opens a folder link that way): nothing may be deleted through it.
      if (!is_link(*attributes)) return Outcome::stopped;
      const Outcome outcome =
          outcome_of(delete_item(item.get(), *attributes, disposition, false), disposition);
      if (outcome != Outcome::removed) return outcome;
      continue;
    }
    if (is_directory(*attributes)) {
      if (!listed_as_directory) return Outcome::stopped;  // changed since it was listed
      auto path = final_path_of(item.get());
      auto items = list_directory(item.get());
      if (!path || !items) return Outcome::stopped;
      HANDLE directory = item.get();
      levels.push_back({std::move(item), directory, *attributes, std::move(*path), std::move(*items)});
      continue;
    }
    const Outcome outcome =
        outcome_of(delete_item(item.get(), *attributes, disposition, classic), disposition);
    if (outcome != Outcome::removed) return outcome;
  }
  return Outcome::removed;
}

}  // namespace

void remove_install_dir(const std::u16string& install_dir) {
  Ntdll nt;
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    nt.create_file = find_function<CreateFileFunction>(ntdll, "NtCreateFile");
  }
  if (!nt.create_file) return;

  UniqueHandle top(CreateFileW(wide(install_dir), DELETE | FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!top) return;
  const std::optional<DWORD> attributes = attributes_of(top.get());
  if (!attributes || !is_directory(*attributes)) return;  // a plain file of that name stays

  const DWORD path_attributes = GetFileAttributesW(wide(install_dir));
  const bool path_is_link = path_attributes != INVALID_FILE_ATTRIBUTES && is_link(path_attributes);
  if (path_is_link || is_link(*attributes)) {
    // The install directory is a link: only the link itself may go, and only through a
    // handle that really is the link.
    if (!is_link(*attributes)) return;
    if (outcome_of(delete_item(top.get(), *attributes, Disposition::posix, false), Disposition::posix) ==
        Outcome::unsupported) {
      delete_item(top.get(), *attributes, Disposition::classic, false);
    }
    return;
  }
  if (delete_tree(nt, top.get(), *attributes, Disposition::posix) == Outcome::unsupported) {
    delete_tree(nt, top.get(), *attributes, Disposition::classic);
  }
}
