// Paths beyond the classic length limit. Neither program has a manifest that declares it
// aware of long paths, so Windows refuses plain paths from about 260 units on; the
// extended-length form ("\\?\" in front of a full path) has no such limit. The forms of a
// path, here; windows/long_path.h hands them to the file system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace payload {
// From this length on a path goes to the file system in the extended-length form. Folders
// are the strictest case: CreateDirectoryW keeps room for an 8.3 name below MAX_PATH.
inline constexpr std::size_t long_path_from = 248;

// CreateProcessW takes a plain program path up to MAX_PATH; some systems refuse the
// extended form of a shorter one.
inline constexpr std::size_t long_program_path_from = 260;

// `path` without its "." components, separators and everything else kept.
std::u16string without_dot_components(std::u16string_view path);

// The extended-length form of a full path: "\\?\C:\..." for a drive path,
// "\\?\UNC\server\share\..." for a UNC path. That form is taken literally, so "/" becomes
// "\", empty and "." components are dropped and ".." takes away the component before it
// (never the drive or share). A path already in the extended form ("\\?\", "\??\") loses
// only its "." components; one in the "\\.\" form and one that is not full (relative, or
// rooted without a drive) come back unchanged.
std::u16string extended_length_path(std::u16string_view full_path);

}  // namespace payload
