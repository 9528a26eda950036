// Where the output may be written, and its temporary file on a scratch folder: the output
// appears only when committed, in one step, and nothing is left when it is not.
#include "pack/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pack/open_beneath.h"
#include "pack_fixtures.h"

using namespace payload;
using namespace pack;

namespace {

namespace fs = std::filesystem;

// Reads the file again from disk on each call, so it shows what the path leads to at that moment.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted because a directory is listed in no fixed order. The tests use it to show that no
// temporary file is left beside the output.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The assertion also fails on a short write. It returns from this helper only, and the calling
// test goes on.
void put_text(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(OutputFile, RefusesAnOutputThatIsNoFileOrLiesInsideThePackedFolder) {
  const fs::path base = fresh_folder("output_fault_");
  const fs::path app = base / "app";
  fs::create_directories(app / "sub");
  std::ofstream(base / "existing.exe") << "old";
  std::ofstream(app / "inside.exe") << "x";
  fs::create_directory_symlink(app, base / "app-link");
  fs::create_directory_symlink(app / "sub", base / "folder-link");
  fs::create_symlink(app / "inside.exe", base / "file-link.exe");

  const char* folder = "it is a folder; the output must be a new or a regular file";
  const char* special = "it exists and is not a regular file; the output must be a new or a regular file";
  const char* inside = "it lies inside the folder being packed";
  const char* device = "the name \"";
  const struct {
    fs::path output;
    const char* error;  // "" for an output that may be written
  } cases[] = {
      {base / "new.exe", ""},
      {base / "existing.exe", ""},
      {base / "file-link.exe", ""},  // the link is replaced, what it leads to is not written
      {base / "app", folder},
      {base / "folder-link", folder},
      {"/dev/null", special},
      {app / "new.exe", inside},
      {app / "sub" / "deeper" / "new.exe", inside},
      {base / "elsewhere" / ".." / "app" / "new.exe", inside},
      {base / "app-link" / "new.exe", inside},  // through a link to the folder
      {base / "app-link" / ".." / "new.exe", ""},
      // Windows would open a device for these, whatever the letter case and the dots and
      // spaces at the end; a device name in a folder's name is for the system to refuse.
      {base / "con.exe", device},
      {base / "AuX.ExE", device},
      {base / "com1.exe. .", device},
      {base / "LPT9 .bin", device},
      {base / "nul", device},
      {app / "sub" / "conout$.exe", device},  // before the folder: the device is the fault
      {base / "console.exe", ""},
      {base / "com10.exe", ""},
      {base / "con" / "new.exe", ""},
  };
  FileIdentity app_identity;
  {
    const UniqueFd held(open_folder_for_lookup(app));
    ASSERT_TRUE(file_identity(held.get(), app_identity));
  }
  for (const auto& c : cases) {
    const std::string error = failure_of(output_fault(c.output, app_identity));
    EXPECT_TRUE(error.starts_with(c.error) && (*c.error != '\0' || error.empty()))
        << c.output << ": " << error;
  }
}

TEST(OutputFile, TheOutputAppearsOnlyWhenCommitted) {
  const fs::path base = fresh_folder("pending_output_");
  // The first pass starts without an output. The second replaces an earlier one, which must stay
  // readable until the commit.
  for (const bool existing : {false, true}) {
    const fs::path output = base / "out.exe";
    if (existing) std::ofstream(output) << "the previous output";
    {
      PendingOutput pending(output);
      ASSERT_TRUE(pending.open());
      put_text(pending.fd, "the new output");
      // The new bytes are already written at this point, but not under the output's name.
      EXPECT_EQ(fs::exists(output), existing);
      if (existing) {
        EXPECT_EQ(read_text(output), "the previous output");
      }
      ASSERT_TRUE(pending.commit());
    }
    // Read after the PendingOutput is gone, so its destructor must leave a committed file alone.
    EXPECT_EQ(read_text(output), "the new output") << existing;
    EXPECT_EQ(names_in(base), std::vector<std::string>{"out.exe"}) << existing;
    // The mode a plain create would give.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    // The mask can only be read by setting it, hence the two umask calls. With a mask of 022 the
    // expected mode is 0644; a temporary file made with a private mode such as 0600 would show
    // here.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << existing;
  }
}

TEST(OutputFile, AnUncommittedFileLeavesNothingAndTheOldOutputStays) {
  const fs::path base = fresh_folder("pending_abandoned_");
  const fs::path output = base / "out.exe";
  std::ofstream(output) << "kept";
  {
    // The object leaves its scope without a commit, and its destructor has to remove the temporary
    // file.
    PendingOutput pending(output);
    ASSERT_TRUE(pending.open());
    put_text(pending.fd, "never used");
  }
  EXPECT_EQ(read_text(output), "kept");
  EXPECT_EQ(names_in(base), std::vector<std::string>{"out.exe"});
}

TEST(OutputFile, AFileThatCannotBeMadeIsRefusedWithTheReason) {
  const fs::path base = fresh_folder("pending_refused_");
  const struct {
    fs::path output;
    std::string error;
  } cases[] = {
      {base / "missing" / "out.exe", "cannot write " + (base / "missing" / "out.exe").string() +
                                         ": cannot create a file beside it: No such file or directory"},
      {base / std::string(5000, 'n'), "File name too long"},
  };
  // The second name has 5000 characters, more than a file name may have. Only the end of each
  // message is compared, which spares the table that long name.
  for (const auto& c : cases) {
    PendingOutput pending(c.output);
    const std::string error = failure_of(pending.open());
    EXPECT_TRUE(error.ends_with(c.error)) << error;
  }
  // A refused open must not leave a file behind, nor create the missing folder.
  EXPECT_TRUE(names_in(base).empty());
}

}  // namespace
