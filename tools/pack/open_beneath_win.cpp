// Windows has no openat2: the file is opened relative to the folder's handle, links
// followed, and then kept only if the name Windows gives for the open handle still lies
// below the folder's own. Checking the open handle, not the names on the way, leaves no gap
// for a link swapped in meanwhile. The names are the system's (ntdll's, always mapped, so
// looked up in the loaded module), which have no length limit; GetFinalPathNameByHandleW
// under Wine fails beyond about 260 units.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "pack/open_beneath.h"
#include "windows/win.h"

namespace pack {
using namespace windows;

namespace {

using CreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                            PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using QueryObjectFunction = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
using StatusToErrorFunction = ULONG(NTAPI*)(NTSTATUS);

struct Ntdll {
  CreateFileFunction create_file = nullptr;
  QueryObjectFunction query_object = nullptr;
  StatusToErrorFunction status_to_error = nullptr;
};

template <typename Function>
Function find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Ntdll& ntdll() {
  static const Ntdll functions = [] {
    Ntdll found;
    if (HMODULE module = GetModuleHandleW(L"ntdll.dll")) {
      found.create_file = find<CreateFileFunction>(module, "NtCreateFile");
      found.query_object = find<QueryObjectFunction>(module, "NtQueryObject");
      found.status_to_error = find<StatusToErrorFunction>(module, "RtlNtStatusToDosError");
    }
    return found;
  }();
  return functions;
}

// The system's name of what `handle` refers to, every link resolved ("\Device\...\name" on
// Windows, "\??\Z:\..." under Wine), without a separator at the end; empty on failure.
std::wstring object_name(HANDLE handle) {
  constexpr ULONG object_name_information = 1;
  std::vector<std::uint64_t> buffer((sizeof(UNICODE_STRING) + 65536 + 8) / 8);
  ULONG needed = 0;
  if (ntdll().query_object(handle, static_cast<OBJECT_INFORMATION_CLASS>(object_name_information),
                           buffer.data(), static_cast<ULONG>(buffer.size() * 8), &needed) < 0) {
    return {};
  }
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  std::wstring text(name->Buffer, name->Length / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\\') text.pop_back();
  return text;
}

// Whether `path` lies below `root`; Windows tells no letter case apart.
bool below(const std::wstring& root, const std::wstring& path) {
  if (root.empty() || path.size() <= root.size() || path[root.size()] != L'\\') return false;
  return CompareStringOrdinal(root.data(), static_cast<int>(root.size()), path.data(),
                              static_cast<int>(root.size()), TRUE) == CSTR_EQUAL;
}

int errno_of(NTSTATUS status) {
  switch (ntdll().status_to_error(status)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

// The descriptor, or -errno.
int open_or_negative_errno(int root_fd, const std::filesystem::path& relative) {
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return -EXDEV;
  for (const auto& part : relative) {
    if (part == "..") return -EXDEV;
  }
  if (!ntdll().create_file || !ntdll().query_object || !ntdll().status_to_error) return -ENOSYS;
  std::wstring name = relative.native();
  for (wchar_t& c : name) {
    if (c == L'/') c = L'\\';
  }
  if (name.size() * sizeof(wchar_t) > 0xFFFE) return -ENAMETOOLONG;
  const HANDLE root = reinterpret_cast<HANDLE>(_get_osfhandle(root_fd));
  UNICODE_STRING object{};
  object.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object.MaximumLength = object.Length;
  object.Buffer = name.data();
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE file = nullptr;
  const NTSTATUS status = ntdll().create_file(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                                              FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) return -errno_of(status);
  UniqueHandle opened(file);
  if (!below(object_name(root), object_name(file))) return -EXDEV;
  const int fd = descriptor_of(std::move(opened), _O_RDONLY | _O_BINARY);
  return fd < 0 ? -EMFILE : fd;
}

}  // namespace

int open_beneath(int root_fd, const std::filesystem::path& relative, bool) {
  const int fd = open_or_negative_errno(root_fd, relative);
  if (fd >= 0) return fd;
  errno = -fd;
  return -1;
}

int open_folder_for_lookup(const std::filesystem::path& path) {
  UniqueHandle folder(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) {
    errno = ENOENT;
    return -1;
  }
  return descriptor_of(std::move(folder), _O_RDONLY);
}

}  // namespace pack
