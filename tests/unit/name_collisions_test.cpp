#include "pack/name_collisions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace pack;

namespace {

TEST(NameCollisions, FindsPathsWindowsTakesForTheSameFile) {
  using Pair = std::optional<std::pair<std::size_t, std::size_t>>;
  const struct {
    std::vector<std::string> paths;
    Pair collision;
  } cases[] = {
      {{"A.txt", "a.txt"}, Pair{{0, 1}}},
      {{"Data", "data/x"}, Pair{{0, 1}}},          // a file and a folder
      {{"DATA/x", "data"}, Pair{{0, 1}}},          // a folder and a file, the other way round
      {{"sub/Deep/f", "sub/deep"}, Pair{{0, 1}}},  // deeper down
      {{"x/\xC3\x89t\xC3\xA9", "x/\xC3\xA9T\xC3\x89"}, Pair{{0, 1}}},  // Été and éTÉ
      {{"\xE2\x84\xAA.txt", "k.txt"}, Pair{{0, 1}}},                   // Kelvin sign and k
      {{"ok", "\xCE\xA3", "\xCF\x82"}, Pair{{1, 2}}},                  // Σ and final ς
      {{"a", "b", "c/A", "c/a"}, Pair{{2, 3}}},
      {{"DATA/x", "data/y"}, std::nullopt},  // folders merge; the files stay apart
      {{"a.txt", "a.txt.bak", "b/a.txt"}, std::nullopt},
      {{"stra\xC3\x9F"
        "e",
        "strasse"},
       std::nullopt},  // ß is not ss by simple folding
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_name_collision(c.paths), c.collision) << testing::PrintToString(c.paths);
  }
}

}  // namespace
