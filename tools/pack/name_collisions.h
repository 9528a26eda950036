// Paths that Windows would take for the same file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pack {
// Two of `paths` (distinct, relative, "/"-separated, valid UTF-8) that Windows would take
// for the same file, as indices into `paths` in the order given, or nothing. Names are
// compared after Unicode simple case folding, and each folder on a path counts too: a file
// "Data" collides with "data/x", whose folder it would be. Two folders that differ only in
// letter case do not collide: Windows merges them, and their files stay apart unless their
// own names collide.
std::optional<std::pair<std::size_t, std::size_t>> find_name_collision(const std::vector<std::string>& paths);

}  // namespace pack
