#include "pack/pack_names.h"

#include <cstdio>

#include "payload/escapes.h"
#include "payload/utf.h"
#include "payload/windows_names.h"

namespace pack {
using namespace payload;

namespace {

// Conversion changes malformed bytes, so text that comes back unchanged was valid.
bool is_valid_utf8(std::string_view text) { return lossy_utf8(as_bytes(text)) == text; }

// The length of the well-formed UTF-8 sequence that `text` (not empty) begins with, or 0:
// its shortest well-formed beginning, since no shorter part of a sequence is well-formed.
std::size_t sequence_length(std::string_view text) {
  if (static_cast<unsigned char>(text[0]) < 0x80) return 1;
  for (std::size_t length = 2; length <= 4 && length <= text.size(); ++length) {
    if (is_valid_utf8(text.substr(0, length))) return length;
  }
  return 0;
}

Expected<void> check_component(const std::string& component) {
  if (!is_valid_utf8(component)) return failure("the name is not valid UTF-8");
  if (auto fault = windows_name_fault(component)) return failure(*fault);
  return {};
}

}  // namespace

// Whole components are compared, so /a/bc is not inside /a/b. A root ending in a separator has an
// empty last component that /a/b/c does not match, so roots must come without one.
bool path_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

Expected<std::string> stored_name(const std::filesystem::path& relative) {
  std::string name = ".";
  for (const auto& part : relative) {
    const std::string component = utf8_of(part);
    if (auto checked = check_component(component); !checked) return checked.error();
    name += '\\';
    name += component;
  }
  if (name == ".") return failure("the name is empty");
  if (auto fits = entry_size_fault(name.size(), 0); !fits) return fits.error();
  return name;
}

Expected<std::string> stored_name_of_target(const std::string& target,
                                            const std::vector<std::filesystem::path>& roots) {
  std::string text = target;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty()) return failure("it is empty");
  const std::filesystem::path given = path_from_utf8(text);
  // Normalizing comes before the root test, so sub/../app.exe becomes app.exe and ../app.exe is
  // seen to leave the folder. The list of roots must not be empty.
  const std::filesystem::path full = (given.is_absolute() ? given : roots.front() / given).lexically_normal();
  for (const auto& root : roots) {
    if (!path_inside(root, full)) continue;
    const std::filesystem::path relative = full.lexically_relative(root);
    if (relative.empty() || relative == "." || text.ends_with("/") || text.ends_with("/.")) {
      return failure("it names a folder, not a file");
    }
    return stored_name(relative);
  }
  return failure("it lies outside the folder being packed");
}

Expected<void> entry_size_fault(std::uint64_t name_bytes, std::uint64_t data_bytes) {
  const auto too_large = [](const char* what, std::uint64_t size) {
    return failure(std::string(what) + " takes " + std::to_string(size) +
                   " bytes, more than the image format's limit of " + std::to_string(max_field_length));
  };
  if (name_bytes > max_field_length) return too_large("the stored name", name_bytes);
  if (data_bytes > max_field_length) return too_large("compressed, the file", data_bytes);
  return {};
}

std::string printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = sequence_length(text.substr(i));
    // A byte outside a well-formed sequence is no character, and shown by its number.
    const char32_t cp = length ? code_point_of(text.substr(i, length)) : lead;
    if (escape_of(cp, length != 0, TextForm::plain) == Escape::none) {
      out.append(text, i, length);
      i += length;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", lead);
      out += escaped;
      ++i;
    }
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string shown(const std::filesystem::path& path) { return printable(utf8_of(path)); }

}  // namespace pack
