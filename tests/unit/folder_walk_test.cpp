// What the folder walk asks of the file system, on POSIX: the walk's own path for a folder
// (full, without "." and "..", links resolved) and a folder's entries.
#include "pack/folder_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "pack_fixtures.h"

using namespace pack;

namespace {

namespace fs = std::filesystem;

TEST(FolderWalk, TheWalkPathIsFullAndFreeOfDotsAndLinks) {
  // Made canonical because the walk resolves links: if the temporary folder were itself reached
  // through one, the expected paths below would never match.
  const fs::path base = fs::canonical(fresh_folder("walk_path_"));
  fs::create_directories(base / "app" / "sub");
  fs::create_directory_symlink(base / "app", base / "link");
  const fs::path current = fs::current_path();
  // The relative cases resolve against the current folder, which the whole process shares, so it
  // is put back at the end.
  fs::current_path(base);
  const struct {
    fs::path given;
    fs::path walked;  // empty: the path does not exist
  } cases[] = {
      {"app", base / "app"},
      {"./app/sub/..", base / "app"},
      {base / "link" / "sub", base / "app" / "sub"},
      {"link/../app", base / "app"},
      {"missing", {}},
      {base / "link" / "missing", {}},
  };
  for (const auto& c : cases) {
    std::error_code error;
    const fs::path walked = walk_path(c.given, error);
    EXPECT_EQ(walked, c.walked) << c.given;
    // An empty expected path stands for two things at once, an empty result and a set error.
    EXPECT_EQ(static_cast<bool>(error), c.walked.empty()) << c.given;
  }
  fs::current_path(current);
}

TEST(FolderWalk, EntriesAreEveryNameBelowTheFolderAndAFailureIsTold) {
  const fs::path base = fresh_folder("folder_entries_");
  fs::create_directory(base / "sub");
  std::ofstream(base / ".hidden") << "h";
  std::ofstream(base / "file.txt") << "f";
  // The link's target does not exist, yet the link must be listed, so entries are names and are
  // not followed.
  fs::create_symlink(base / "nowhere", base / "dangling");
  std::error_code error;
  std::vector<fs::path> entries = folder_entries(base, error);
  EXPECT_FALSE(error) << error.message();
  // Directory iteration has no fixed order, so the list is sorted before it is compared.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries,
            (std::vector<fs::path>{base / ".hidden", base / "dangling", base / "file.txt", base / "sub"}));
  // An empty folder and a failed listing both give an empty list; only the error tells them apart.
  EXPECT_TRUE(folder_entries(base / "sub", error).empty());
  EXPECT_FALSE(error);

  for (const fs::path& not_listable : {base / "missing", base / "file.txt"}) {
    // Declared anew for each path, so that the first failure cannot pass for the second.
    std::error_code failed;
    EXPECT_TRUE(folder_entries(not_listable, failed).empty()) << not_listable;
    EXPECT_TRUE(failed) << not_listable;
  }
}

}  // namespace
