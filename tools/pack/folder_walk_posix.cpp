// The folder walk on POSIX systems: the C++ library's calls have no length limit here.
#include "pack/folder_walk.h"

namespace pack {
namespace fs = std::filesystem;

fs::path plain_path(const fs::path& path) { return path; }

fs::path system_path(const fs::path& path) { return path; }

fs::path walk_path(const fs::path& path, std::error_code& error) { return fs::canonical(path, error); }

std::vector<fs::path> folder_entries(const fs::path& folder, std::error_code& error) {
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  return entries;
}

}  // namespace pack
