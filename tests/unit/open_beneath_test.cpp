/*
 * Checks that open_beneath opens files below a folder descriptor and nothing outside it. One table
 * runs twice, once with the kernel's openat2 and once with the walk by components. The two differ
 * on links: the kernel follows a relative link that stays inside, while the walk refuses links
 * with ELOOP. Each row therefore holds an error for each way.
 */
#include "pack/open_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace pack;

namespace fs = std::filesystem;

namespace {

// Takes over the descriptor and closes it, so the caller must not use it again. A read error ends
// the text just as the end of the file does.
std::string read_fd(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// Both ways of opening, on one tree: the kernel's resolution and the walk by components.
TEST(OpenBeneath, NothingOutsideTheFolderIsReached) {
  // The process id keeps test processes that run at the same time out of each other's folders.
  const fs::path base = fs::temp_directory_path() / ("open_beneath_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "app" / "d");
  std::ofstream(base / "app" / "f") << "inside";
  std::ofstream(base / "app" / "d" / "g") << "deeper";
  std::ofstream(base / "outside") << "SECRET";
  fs::create_symlink("f", base / "app" / "link_in");
  fs::create_symlink("d", base / "app" / "dlink");
  fs::create_symlink(base / "outside", base / "app" / "abs_out");
  fs::create_symlink("../outside", base / "app" / "rel_out");
  fs::create_symlink(base / "app" / "f", base / "app" / "abs_in");
  // O_PATH gives a descriptor that only serves as a starting point for opening other files; the
  // folder itself cannot be read through it.
  const int root = ::open((base / "app").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);

  const struct {
    const char* relative;
    const char* content;              // or nullptr
    int with_openat2, by_components;  // the error, when no content
  } cases[] = {
      {"f", "inside", 0, 0},
      {"d/g", "deeper", 0, 0},
      {"link_in", "inside", 0, ELOOP},  // followed only where the kernel keeps it below the folder
      {"dlink/g", "deeper", 0, ELOOP},
      {"abs_in", nullptr, EXDEV, ELOOP},  // an absolute link is never followed
      {"abs_out", nullptr, EXDEV, ELOOP},
      {"rel_out", nullptr, EXDEV, ELOOP},
      {"../outside", nullptr, EXDEV, EXDEV},
      {"/etc/passwd", nullptr, EXDEV, EXDEV},
      {"missing", nullptr, ENOENT, ENOENT},
      {"f/x", nullptr, ENOTDIR, ELOOP},
  };
  for (const bool kernel : {true, false}) {
    for (const auto& c : cases) {
      const int fd = open_beneath(root, c.relative, kernel);
      // Saved at once, since later calls, such as the close below, may change errno.
      const int error = errno;
      // A row with content opens in the kernel pass, but in the walk only if by_components is 0:
      // "link_in" has content and still must fail there with ELOOP.
      const bool expect_open = c.content && (kernel || c.by_components == 0);
      if (expect_open) {
        ASSERT_GE(fd, 0) << c.relative << " kernel=" << kernel << ": " << std::strerror(error);
        EXPECT_EQ(read_fd(fd), c.content) << c.relative;
      } else {
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(fd, -1) << c.relative << " kernel=" << kernel;
        EXPECT_EQ(error, kernel ? c.with_openat2 : c.by_components) << c.relative << " kernel=" << kernel;
      }
    }
  }
  ::close(root);
  fs::remove_all(base);
}

}  // namespace
