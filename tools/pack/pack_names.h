// How the packer names the files it stores, and the sizes the image format can hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "payload_format.h"

// ".\" + the components of `relative`, joined by "\". Throws std::runtime_error saying why
// (without the path) for a name the launcher could not unpack safely: not UTF-8, a
// component holding "\" or ":" (Windows reads them as a separator, a drive or a stream),
// a component of dots only, or a name too long for its length field.
std::string stored_name(const std::filesystem::path& relative);

// The stored form of a launch target given as "app.exe", "sub/app.exe", "sub\app.exe" or
// ".\app.exe"; throws like stored_name, also for an empty or rooted target.
std::string stored_name_of_target(const std::string& target);

// Why an entry with a stored name of `name_bytes` and a compressed stream of `data_bytes`
// cannot be written into an image, or nothing when it fits.
std::optional<std::string> entry_size_fault(std::uint64_t name_bytes, std::uint64_t data_bytes);

// `text` for a message: valid UTF-8 passes unchanged, every other byte and every control
// character is shown as \xNN.
std::string printable(std::string_view text);
