#include "pack/extract_paths.h"

#include <unordered_map>

#include "pack/case_fold.h"
#include "payload/path.h"

namespace pack {
using namespace payload;

std::vector<std::vector<std::string>> extract_paths(const std::vector<std::string>& names) {
  // The folded path so far (components joined by "/", which no component holds) to the
  // spelling of its last component first seen.
  std::unordered_map<std::string, std::string> spelling;
  std::vector<std::vector<std::string>> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    std::vector<std::string> parts;
    std::string key;
    for (const std::string_view part : path_components(std::string_view(name))) {
      if (part.empty() || part == ".") continue;
      key += '/';
      key += case_folded(part);
      parts.push_back(spelling.try_emplace(key, part).first->second);
    }
    out.push_back(std::move(parts));
  }
  return out;
}

}  // namespace pack
