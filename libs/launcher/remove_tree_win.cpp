// The clean-reinstall removal of the install directory tree: the Windows file system
// behind the walk of remove_tree.cpp.
//
// ntdll is always mapped, so its functions are looked up in the loaded module.
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/messages.h"
#include "launcher/remove_tree.h"
#include "launcher/win.h"
#include "payload/launcher_settings.h"
#include "payload/utf.h"
#include "windows/long_path.h"

namespace launcher {
namespace {

using CreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                            PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

// mingw-w64's header hides this class behind a version test that can never hold.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// These are the bits set_attributes may pass on. Bits such as FILE_ATTRIBUTE_DIRECTORY and
// FILE_ATTRIBUTE_REPARSE_POINT tell what an item is and are masked out.
constexpr DWORD settable_attributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE handle_of(TreeItem item) { return static_cast<HANDLE>(item); }

// Works on open handles rather than paths: open_child resolves a name against its parent's handle,
// and attributes, list and mark_for_deletion then act on the handle it returned. The object owns
// no handles, so an opened item has to be given back through close.
struct WindowsTree final : TreeFileSystem {
  CreateFileFunction create_file;

  explicit WindowsTree(CreateFileFunction nt_create_file) : create_file(nt_create_file) {}

  TreeItem open_child(TreeItem directory, std::u16string_view name, bool list,
                      bool write_attributes) override {
    // UNICODE_STRING keeps its length in bytes in a USHORT, so 32,767 units (65,534 bytes) is the
    // longest name that fits; one unit more would wrap the length to 0.
    if (name.size() * sizeof(char16_t) > 0xFFFE) return nullptr;
    const std::u16string text(name);
    UNICODE_STRING object_name;
    object_name.Length = static_cast<USHORT>(text.size() * sizeof(char16_t));
    object_name.MaximumLength = object_name.Length;
    // The buffer points into `text`, which therefore has to live until create_file returns.
    object_name.Buffer = const_cast<wchar_t*>(wide(text));
    OBJECT_ATTRIBUTES attributes;
    // With the parent's handle as root, the name is looked up in that very directory, even if the
    // path that led there has been renamed or replaced since.
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, handle_of(directory),
                               nullptr);
    // mark_for_deletion needs DELETE, attributes needs FILE_READ_ATTRIBUTES, and the synchronous
    // open option requires SYNCHRONIZE. The two rights below are asked for only on request, since
    // a right that is denied fails the whole open.
    ACCESS_MASK access = DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
    if (list) access |= FILE_LIST_DIRECTORY;
    if (write_attributes) access |= FILE_WRITE_ATTRIBUTES;
    IO_STATUS_BLOCK status_block{};
    HANDLE item = nullptr;
    // FILE_OPEN_REPARSE_POINT: a link is opened as the link, never followed.
    const NTSTATUS status = create_file(
        &item, access, &attributes, &status_block, nullptr, 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
        FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0 || item == INVALID_HANDLE_VALUE) return nullptr;
    return item;
  }

  void close(TreeItem item) override { CloseHandle(handle_of(item)); }

  std::optional<std::uint32_t> attributes(TreeItem item) override {
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(handle_of(item), FileBasicInfo, &info, sizeof info))
      return std::nullopt;
    return info.FileAttributes;
  }

  bool set_attributes(TreeItem item, std::uint32_t attributes) override {
    FILE_BASIC_INFO info{};  // zero times leave the times as they are
    attributes &= settable_attributes;
    // Zero would mean "leave the attributes unchanged", so clearing the last bit has to be sent as
    // FILE_ATTRIBUTE_NORMAL: 0x10, a plain folder, masks to 0 and goes out as 0x80.
    info.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle_of(item), FileBasicInfo, &info, sizeof info) != 0;
  }

  std::optional<std::u16string> final_path(TreeItem item) override {
    // VOLUME_NAME_NT names the volume by its device, so a volume without a drive letter has a path
    // too.
    return read_growing_text([item](wchar_t* buffer, DWORD capacity) {
      return GetFinalPathNameByHandleW(handle_of(item), buffer, capacity, VOLUME_NAME_NT);
    });
  }

  // Ordinal and case-blind, independent of the user's locale. The lengths are passed because views
  // need not end in a NUL; a failed comparison returns 0 and so counts as different.
  bool same_path(std::u16string_view a, std::u16string_view b) override {
    return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                                reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
  }

  std::optional<std::vector<ListedItem>> list(TreeItem directory) override {
    std::vector<ListedItem> items;
    std::vector<std::uint64_t> buffer(64 * 1024 /
                                      sizeof(std::uint64_t));  // the records need 8-byte alignment
    const DWORD buffer_size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    // The restart class begins the scan at the first entry, whatever was read through this handle
    // before; later calls use the plain class to continue from there.
    FILE_INFO_BY_HANDLE_CLASS info_class = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(handle_of(directory), info_class, buffer.data(), buffer_size)) {
        // Running out of entries is the normal end. Any other error discards what was gathered, so
        // a caller never takes a partial list for a whole one; an empty folder gives an empty
        // vector instead.
        if (GetLastError() == ERROR_NO_MORE_FILES) return items;
        return std::nullopt;
      }
      info_class = FileIdBothDirectoryInfo;
      const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
      for (std::size_t offset = 0;;) {
        const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
        // FileNameLength is in bytes and the name has no NUL: "a.txt" is recorded as 10, which
        // makes 5 units.
        std::u16string_view name = as_u16(record->FileName, record->FileNameLength / sizeof(wchar_t));
        if (name != u"." && name != u"..") items.push_back({std::u16string(name), record->FileAttributes});
        if (record->NextEntryOffset == 0) break;
        offset += record->NextEntryOffset;
      }
    }
  }

  // Returns 0 or the Windows error code. With POSIX semantics the name disappears once this handle
  // is closed, even while others hold the file open; the classic form keeps the name until the
  // last handle closes, and it refuses read-only files.
  std::uint32_t mark_for_deletion(TreeItem item, Disposition disposition) override {
    if (disposition == Disposition::posix) {
      FILE_DISPOSITION_INFO_EX info{};
      info.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                   FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
      return SetFileInformationByHandle(handle_of(item), file_disposition_info_ex, &info, sizeof info)
                 ? 0
                 : GetLastError();
    }
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle_of(item), FileDispositionInfo, &info, sizeof info)
               ? 0
               : GetLastError();
  }
};

}  // namespace

OwnedRemoval remove_install_dir(const std::u16string& install_dir, const std::vector<PayloadEntry>& entries,
                                bool named, std::u16string_view last) {
  CreateFileFunction create_file = nullptr;
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    create_file = find_function<CreateFileFunction>(ntdll, "NtCreateFile");
  }
  if (!create_file) return OwnedRemoval::none;

  const std::u16string path = file_system_path(install_dir);
  const UniqueHandle top(CreateFileW(
      wide(path), DELETE | FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!top) return OwnedRemoval::none;
  // The path's attributes too: under Wine a handle on a folder link says nothing of the link.
  const DWORD attributes = GetFileAttributesW(wide(path));
  const std::optional<std::uint32_t> path_attributes =
      attributes == INVALID_FILE_ATTRIBUTES ? std::nullopt : std::optional<std::uint32_t>(attributes);
  WindowsTree fs(create_file);
  const OwnedRemoval removal =
      remove_opened_tree(fs, top.get(), path_attributes, named ? &entries : nullptr, last);
  if (removal == OwnedRemoval::packed_files_only) {
    print_error_message("not wiping " + payload::utf16_to_utf8_lossy(install_dir) +
                        ": it holds files and no .vantoria-owner of a launcher that made it, so they may be "
                        "others'; only the packed files are written afresh\n");
  }
  return removal;
}

}  // namespace launcher
