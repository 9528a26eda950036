// Whole reads and writes over the packer's file layer: everything or a limit read, and failures that name the
// file.
#include "pack/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pack_fixtures.h"

using namespace payload;
using namespace pack;

namespace fs = std::filesystem;

TEST(FileIo, WriteAllThenReadAllWithAndWithoutALimit) {
  const fs::path base = fresh_folder("file_io_");
  std::string text(200000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 13);
  {
    const UniqueFd out(::open((base / "f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(out);
    ASSERT_TRUE(write_all(out.get(), text.data(), text.size(), base / "f"));
  }
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1000}, text.size(), SIZE_MAX}) {
    SCOPED_TRACE(limit);
    const UniqueFd in(open_for_reading(base / "f"));
    ASSERT_TRUE(in);
    const Expected<std::vector<unsigned char>> got = read_all(in.get(), base / "f", limit);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(got->begin(), got->end()), text.substr(0, std::min(limit, text.size())));
  }
  const UniqueFd read_only(open_for_reading(base / "f"));
  EXPECT_EQ(failure_of(write_all(read_only.get(), "x", 1, base / "f")),
            "cannot write " + (base / "f").string() + ": Bad file descriptor");
  const UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(failure_of(read_all(folder.get(), base)),
            "cannot read " + base.string() + ": it is not a regular file");
  fs::remove_all(base);
}
