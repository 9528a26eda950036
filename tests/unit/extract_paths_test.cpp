#include "pack/extract_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pack;

namespace {

using Paths = std::vector<std::vector<std::string>>;

TEST(ExtractPaths, NamesWindowsTakesForOneGetTheFirstSpelling) {
  const struct {
    std::vector<std::string> names;
    Paths paths;
  } cases[] = {
      {{".\\a.txt", ".\\A.TXT"}, {{"a.txt"}, {"a.txt"}}},
      {{".\\Dir\\a", ".\\dir\\b", ".\\DIR\\A"}, {{"Dir", "a"}, {"Dir", "b"}, {"Dir", "a"}}},
      // Only below the same folder: "x" in two folders stays two files.
      {{".\\p\\X", ".\\q\\x"}, {{"p", "X"}, {"q", "x"}}},
      // A folder and a file of one name: the file takes the folder's spelling, and so fails
      // to be written, as on Windows.
      {{".\\Data\\f", ".\\data"}, {{"Data", "f"}, {"Data"}}},
      {{".\\\xC3\x89t\xC3\xA9", ".\\\xC3\xA9T\xC3\x89"}, {{"\xC3\x89t\xC3\xA9"}, {"\xC3\x89t\xC3\xA9"}}},
      {{".\\stra\xC3\x9F"
        "e",
        ".\\strasse"},
       {{"stra\xC3\x9F"
         "e"},
        {"strasse"}}},  // ß is not ss
      // Separators and "." components as Windows reads them.
      {{"./a//b\\.\\c", ".\\A\\B/C"}, {{"a", "b", "c"}, {"a", "b", "c"}}},
      {{".\\", "."}, {{}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_paths(c.names), c.paths) << testing::PrintToString(c.names);
  }
}

}  // namespace
