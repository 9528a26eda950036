// What the folder walk asks of the file system, on POSIX: the walk's own path for a folder
// (full, without "." and "..", links resolved), a folder's entries and what each one is,
// however deep the folder lies.
#include "pack/folder_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
  const fs::path base = fs::canonical(fresh_folder("folder_entries_"));
  fs::create_directory(base / "sub");
  std::ofstream(base / ".hidden") << "h";
  std::ofstream(base / "file.txt") << "four";
  fs::create_symlink(base / "nowhere", base / "dangling");
  WalkFolder top, sub;
  std::error_code error;
  ASSERT_TRUE(open_walk_root(base, "shown", top, error)) << error.message();
  std::vector<fs::path> entries = folder_entries(top, error);
  EXPECT_FALSE(error) << error.message();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<fs::path>{".hidden", "dangling", "file.txt", "sub"}));
  std::uintmax_t size = 0;
  EXPECT_TRUE(fs::is_regular_file(entry_status(top, "file.txt", size, error)));
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(fs::is_symlink(entry_status(top, "dangling", size, error)));
  EXPECT_TRUE(fs::is_directory(entry_status(top, "sub", size, error)));
  entry_status(top, "missing", size, error);
  EXPECT_TRUE(error);
  ASSERT_TRUE(open_walk_folder(top, "sub", sub, error)) << error.message();
  EXPECT_EQ(sub.path, fs::path("shown") / "sub");
  EXPECT_EQ(sub.walk, base / "sub");
  EXPECT_TRUE(folder_entries(sub, error).empty());
  EXPECT_FALSE(error);

  // A link, a file or nothing is no folder to open.
  for (const char* name : {"dangling", "file.txt", "missing"}) {
    WalkFolder not_a_folder;
    EXPECT_FALSE(open_walk_folder(top, name, not_a_folder, error)) << name;
    EXPECT_TRUE(error) << name;
  }
}

// A tree whose paths pass the system's limit on a path is walked all the way down: each
// step is one name below an open folder. Built the same way, with no long path given.
TEST(FolderWalk, ATreeDeeperThanThePathLimitIsWalked) {
  const fs::path base = fs::canonical(fresh_folder("deep_walk_"));
  const std::string level(200, 'd');
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  constexpr int depth = 25;  // 25 * 201 bytes: beyond PATH_MAX (4096)
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0777), 0);
    const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0666);
  ASSERT_EQ(::write(file, "leaf", 4), 4);
  ::close(file);
  ::close(fd);

  WalkFolder folder;
  std::error_code error;
  ASSERT_TRUE(open_walk_root(base, base, folder, error));
  for (int i = 0; i < depth; ++i) {
    WalkFolder below;
    ASSERT_TRUE(open_walk_folder(folder, level, below, error)) << i << ": " << error.message();
    folder = std::move(below);
  }
  EXPECT_GT(folder.walk.native().size(), 4096u);
  EXPECT_EQ(folder_entries(folder, error), std::vector<fs::path>{"leaf.txt"});
  std::uintmax_t size = 0;
  EXPECT_TRUE(fs::is_regular_file(entry_status(folder, "leaf.txt", size, error))) << error.message();
  EXPECT_EQ(size, 4u);
}

}  // namespace
