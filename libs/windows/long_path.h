// Long paths handed to the file system in the form Windows takes them
// (payload/long_path.h holds the forms themselves).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "payload/long_path.h"

namespace windows {
using namespace payload;

// `path` as the file system should get it: unchanged when shorter than `from`, otherwise
// the extended-length form of its full path (GetFullPathNameW); a path already in the
// extended form without its "." components, whatever its length.
std::u16string file_system_path(std::u16string_view path, std::size_t from = long_path_from);

}  // namespace windows
