// How the packer names the files it stores, and the sizes the image format can hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "payload/failure.h"
#include "payload/payload_format.h"

namespace pack {
using namespace payload;

// Whether `path` is `root` or lies below it, component by component (no file system access).
bool path_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// ".\" + the components of `relative`, joined by "\". Fails saying why
// (without the path) for a name the launcher could not unpack safely or Windows could not
// hold: not UTF-8, a component windows_name_fault refuses, or a name too long for its
// length field.
Expected<std::string> stored_name(const std::filesystem::path& relative);

// The stored form of a launch target given as "app.exe", "sub/app.exe", "sub\app.exe",
// ".\app.exe", or as an absolute path inside the folder. `roots` are absolute, normal forms
// of the folder (as given and as resolved); a relative target is taken relative to the
// first. Fails like stored_name, also for an empty target, a folder, or a path outside.
Expected<std::string> stored_name_of_target(const std::string& target,
                                            const std::vector<std::filesystem::path>& roots);

// Why an entry with a stored name of `name_bytes` and a compressed stream of `data_bytes`
// cannot be written into an image, or nothing when it fits.
Expected<void> entry_size_fault(std::uint64_t name_bytes, std::uint64_t data_bytes);

// `text` for a message, in the plain form of escape_of: valid UTF-8 passes unchanged, every
// other byte and every control character (C0 and DEL) is shown as \xNN.
std::string printable(std::string_view text);

// A path from UTF-8 text and back, the same on every system (on Windows a plain std::string
// path would be read in the ANSI code page instead).
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);
// A path for a message: utf8_of, printable.
std::string shown(const std::filesystem::path& path);

}  // namespace pack
