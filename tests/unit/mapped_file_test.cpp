// Mapping a file for reading: its bytes as they are, and files that cannot be mapped refused by name.
#include "pack/mapped_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pack_fixtures.h"

using namespace payload;
using namespace pack;

namespace fs = std::filesystem;

// The file's contents, the empty file and the two refusals share one scratch folder, which is
// removed at the end.
TEST(MappedFile, HoldsTheBytesAndRefusesWhatIsNoRegularFile) {
  const fs::path base = fresh_folder("mapped_file_");
  // The length is given because the text holds a zero byte, at which a plain literal would end;
  // the mapping must carry all 14 bytes.
  const std::string text("bytes\0and more", 14);
  std::ofstream(base / "file", std::ios::binary) << text;
  std::ofstream(base / "empty");
  {
    const Expected<MappedFile> mapped = map_for_reading((base / "file").string());
    ASSERT_TRUE(mapped);
    EXPECT_EQ(std::string(mapped->bytes().begin(), mapped->bytes().end()), text);
    const Expected<MappedFile> empty = map_for_reading((base / "empty").string());
    // mmap refuses a length of zero, so an empty file is a case of its own and must still succeed,
    // with no bytes.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes().empty());
  }
  const std::string missing = (base / "missing").string();
  EXPECT_EQ(failure_of(map_for_reading(missing)), "cannot read " + missing + ": No such file or directory");
  EXPECT_EQ(failure_of(map_for_reading(base.string())),
            "cannot read " + base.string() + ": it is not a regular file");
  fs::remove_all(base);
}
