// The walk of the folder being packed: image order, the trees it refuses, and the launch target found in it.
#include "pack/source_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "pack/open_beneath.h"
#include "pack_fixtures.h"

using namespace payload;
using namespace pack;

namespace fs = std::filesystem;

namespace {

// z.txt is made before a.txt, so the expected list cannot simply echo the order of creation: by
// stored name .\a.txt comes before .\b\z.txt, and .\c.lnk comes last.
TEST(SourceTree, FilesComeInStoredNameOrderWithLinksInsideResolved) {
  const fs::path root = fresh_folder("source_tree_order_");
  fs::create_directories(root / "b");
  std::ofstream(root / "b" / "z.txt") << "zz";
  std::ofstream(root / "a.txt") << "a";
  fs::create_symlink("a.txt", root / "c.lnk");
  const Expected<std::vector<SourceFile>> walked = source_files(root, root);
  ASSERT_TRUE(walked) << walked.error().message;
  const std::vector<SourceFile>& files = *walked;
  // The folder b gets no entry of its own, just the file in it. Stopping here on a wrong count
  // keeps the indexing below inside the list.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, ".\\a.txt");
  EXPECT_EQ(files[1].name, ".\\b\\z.txt");
  EXPECT_EQ(files[1].size, 2u);
  EXPECT_EQ(files[2].name, ".\\c.lnk");
  EXPECT_EQ(files[2].resolved, fs::path("a.txt"));  // read through its target, below the folder
  fs::remove_all(root);
}

TEST(SourceTree, RefusedTreesNameTheFaultAndThePath) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string expected;  // the message, after the folder's path
  } cases[] = {
      {"a link outside", [](const fs::path& r) { fs::create_symlink("/", r / "out"); },
       "/out: the symbolic link points outside "},
      {"a link to its own folder", [](const fs::path& r) { fs::create_symlink(".", r / "loop"); },
       "/loop: the symbolic link leads back to a folder that holds it"},
      {"a dangling link", [](const fs::path& r) { fs::create_symlink("missing", r / "gone"); },
       "/gone: the symbolic link leads nowhere"},
      {"names one file on Windows",
       [](const fs::path& r) {
         // Both names must exist side by side, so this case needs a file system that tells letter
         // case apart; on another one the second stream would reopen the first file and the walk
         // would meet a single name.
         std::ofstream(r / "Read.me") << "1";
         std::ofstream(r / "READ.ME") << "2";
       },
       " would be the same file on Windows, which does not tell letter case apart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = fresh_folder("source_tree_refused_");
    c.make(root);
    const std::string message = failure_of(source_files(root, root));
    // The text is searched for rather than compared whole, because the message also holds the path
    // that fresh_folder gives at run time.
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    fs::remove_all(root);
  }
}

TEST(SourceTree, LaunchTargetIsFoundInAnyLetterCaseAndMustBeAProgram) {
  const fs::path root = fresh_folder("source_tree_target_");
  fs::create_directories(root / "Bin");
  write_program(root / "Bin" / "App.exe");
  std::ofstream(root / "notes.txt") << "not a program";
  const Expected<std::vector<SourceFile>> walked = source_files(root, root);
  ASSERT_TRUE(walked) << walked.error().message;
  const std::vector<SourceFile>& files = *walked;
  const UniqueFd root_fd(open_folder_for_lookup(root));
  ASSERT_TRUE(root_fd);
  PackOptions options;
  options.app_dir = root;
  const std::vector<fs::path> roots = {root};
  options.launch_target = "bin/app.EXE";
  EXPECT_EQ(launch_target(files, options, roots, root_fd.get())->name, ".\\Bin\\App.exe");
  options.launch_target = "notes.txt";
  EXPECT_NE(failure_of(launch_target(files, options, roots, root_fd.get()))
                .find("the launch target " + (root / "notes.txt").string() + ": "),
            std::string::npos);
  options.launch_target = "other.exe";
  EXPECT_EQ(failure_of(launch_target(files, options, roots, root_fd.get())),
            "the launch target other.exe names no file in " + root.string());
  fs::remove_all(root);
}

}  // namespace
