// The folder walk on Windows: long paths in the extended-length form, folders listed with
// FindFirstFileExW.
#include <windows.h>

#include <string>

#include "pack/folder_walk.h"
#include "windows/long_path.h"

namespace pack {
using namespace windows;

namespace fs = std::filesystem;

namespace {

// wchar_t and char16_t are both 16 bits wide on Windows. The view borrows the text, which must
// outlive it.
std::u16string_view units(const std::wstring& text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

fs::path from_units(const std::u16string& text) {
  return fs::path(std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size()));
}

// Must be called straight after the failed call, before another one replaces the thread's error.
std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

}  // namespace

fs::path plain_path(const fs::path& path) {
  const std::wstring& text = path.native();
  const auto prefixed = [&](std::wstring_view prefix) {
    // The length test comes first so that the comparison stays inside the text. Case is ignored,
    // so a prefix written with "unc" matches too.
    return text.size() > prefix.size() &&
           CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
  };
  // Tested before the shorter prefix, which it also begins with. Dropping 8 units and putting two
  // backslashes in front turns \\?\UNC\server\share into \\server\share.
  if (prefixed(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + text.substr(8));
  // Only a drive path has a plain form: \\?\C:\a becomes C:\a, while a volume name behind the
  // prefix is returned as it is.
  if (prefixed(L"\\\\?\\") && text.size() >= 6 && text[5] == L':') return fs::path(text.substr(4));
  return path;
}

fs::path system_path(const fs::path& path) { return from_units(file_system_path(units(path.native()))); }

fs::path walk_path(const fs::path& path, std::error_code& error) {
  // The ".." components are resolved in the text alone, without asking where a link before them
  // leads.
  const fs::path full = fs::absolute(plain_path(path), error).lexically_normal();
  if (error) return {};
  // Making the path absolute does not touch the file, so its existence is checked here.
  if (GetFileAttributesW(system_path(full).c_str()) == INVALID_FILE_ATTRIBUTES) {
    error = last_error();
    return {};
  }
  error.clear();
  return full;
}

// Only records the two paths, since no descriptor is held on Windows. A folder that cannot be read
// shows up as an error in folder_entries.
bool open_walk_root(const fs::path& root, const fs::path& shown, WalkFolder& out, std::error_code& error) {
  out.path = shown;
  out.walk = root;
  error.clear();
  return true;
}

bool open_walk_folder(const WalkFolder& parent, const fs::path& name, WalkFolder& out,
                      std::error_code& error) {
  out.path = parent.path / name;
  out.walk = parent.walk / name;
  error.clear();
  return true;
}

bool open_linked_folder(const WalkFolder& parent, const fs::path& name, const fs::path& target,
                        WalkFolder& out, std::error_code& error) {
  // Listed through the link's own path: its target is checked again for each file opened.
  out.path = parent.path / name;
  out.walk = target;
  error.clear();
  return true;
}

std::vector<fs::path> folder_entries(const WalkFolder& folder, std::error_code& error) {
  std::vector<fs::path> entries;
  error.clear();
  WIN32_FIND_DATAW found;
  // The pattern is added after the conversion, so only the folder's own path decides which form is
  // used.
  const std::wstring pattern = system_path(folder.path).native() + L"\\*";
  // The basic level leaves out the short 8.3 names, which are not used here, and the large fetch
  // asks for bigger batches.
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    error = last_error();
    return entries;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") entries.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  // FindNextFileW returns false both at the end and on failure, and only the error tells them
  // apart. It is read before FindClose can change it; names found before a failure are still
  // returned.
  if (GetLastError() != ERROR_NO_MORE_FILES) error = last_error();
  FindClose(search);
  return entries;
}

fs::file_status entry_status(const WalkFolder& folder, const fs::path& name, std::uintmax_t& size,
                             std::error_code& error) {
  const fs::file_status status = fs::symlink_status(system_path(folder.path / name), error);
  // `size` is left as it was for anything but a regular file. It is read through the walk path,
  // which below a followed link runs through the target, while the status comes from the shown
  // path.
  if (!error && fs::is_regular_file(status)) size = fs::file_size(system_path(folder.walk / name), error);
  return status;
}

}  // namespace pack
