// Where the entries of an image land when unpacked, so that a system which tells letter case
// apart ends up with the files Windows would have.
#pragma once

#include <string>
#include <vector>

namespace pack {
// The components of each of `names` (valid UTF-8) as written on disk. "\" and "/" both
// separate, and empty and "." components are dropped, as Windows reads them. Components that
// Windows takes for one (Unicode simple case folding, below the same folder) are all given the
// spelling seen first, folders as well as files: `.\Dir\a` and `.\dir\b` share one folder, and
// a later `.\A.txt` is written over an earlier `.\a.txt`. A name that names no file gets no
// components.
std::vector<std::vector<std::string>> extract_paths(const std::vector<std::string>& names);

}  // namespace pack
