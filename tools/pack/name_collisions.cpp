/*
 * Enters every folder prefix of a path and then the path itself, case folded, into one map, and
 * stops at the first clash.
 */
#include "pack/name_collisions.h"

#include <unordered_map>

#include "pack/case_fold.h"

namespace pack {
std::optional<std::pair<std::size_t, std::size_t>> find_name_collision(
    const std::vector<std::string>& paths) {
  struct Seen {
    std::size_t path;
    bool folder;
  };
  std::unordered_map<std::string, Seen> seen;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string folded = case_folded(paths[i]);
    for (std::size_t end = folded.find('/');; end = folded.find('/', end + 1)) {
      const bool folder = end != std::string::npos;
      const auto [it, added] = seen.try_emplace(folded.substr(0, end), Seen{i, folder});
      // Sharing is fine only between folders: "a/x" and "A/y" share "a", but "a" followed by "A/y"
      // gives {0, 1}.
      if (!added && !(folder && it->second.folder)) return std::pair{it->second.path, i};
      if (!folder) break;
    }
  }
  return std::nullopt;
}

}  // namespace pack
