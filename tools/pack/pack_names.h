// How the packer names the files it stores.
#pragma once

#include <filesystem>
#include <string>

// ".\" + the components of `relative`, joined by "\"; throws std::runtime_error for a
// name the launcher could not unpack safely (not UTF-8, a component holding "\" or ":",
// a component of dots only, too long for the format).
std::string stored_name(const std::filesystem::path& relative);

// The stored form of a launch target given as "app.exe", "sub/app.exe" or ".\app.exe".
std::string stored_name_of_target(const std::string& target);
