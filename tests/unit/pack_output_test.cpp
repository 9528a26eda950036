// The packer's output: a carried launcher that cannot take a payload is refused, and a bare output appears
// only whole.
#include "pack/pack_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pack_fixtures.h"

using namespace payload;
using namespace pack;

namespace fs = std::filesystem;

// A position of 0 means that the message starts with this text; what follows it is left open. Had
// the launcher been accepted, failure_of would give "" and the search npos, so the test would fail
// then too.
TEST(PackOutput, ALauncherThatIsNoExecutableIsRefused) {
  const std::vector<unsigned char> not_a_program = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'e', 'x', 'e'};
  EXPECT_EQ(failure_of(launcher_image(not_a_program))
                .find("the launcher carried by this packer cannot be extended: "),
            0u);
}

TEST(PackOutput, ABareOutputIsWrittenOnlyOnCommit) {
  const fs::path base = fresh_folder("pack_output_");
  const fs::path output = base / "out.bin";
  {
    OutputFile file(output);
    ASSERT_TRUE(file.open(std::nullopt));
    ASSERT_TRUE(put(file.out, "first "));
    ASSERT_TRUE(put(file.out, "second"));
    // Both pieces have been put by now, yet nothing may stand at the final path until commit.
    EXPECT_FALSE(fs::exists(output));
    ASSERT_TRUE(file.commit());
  }
  std::ifstream in(output, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            "first second");
  {
    // This file is never committed, so leaving the block destroys it with its text still pending.
    OutputFile abandoned(base / "other.bin");
    ASSERT_TRUE(abandoned.open(std::nullopt));
    ASSERT_TRUE(put(abandoned.out, "never kept"));
  }
  // The single entry is out.bin from the first block; a kept other.bin or a leftover temporary
  // file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()),
            1);  // no temporary file left
  fs::remove_all(base);
}
// The third spelling holds U+017F, the long s, whose upper case is a plain S, so folding ASCII
// letters alone would miss it. Either separator, a missing ".\" and repeated "." components make
// no difference, but a folder in front or a longer name does.
TEST(PackOutput, TheFastStartsRecordNameAtTheTopInAnyCase) {
  for (const char* name : {".\\.vantoria-state", ".\\.VANTORIA-STATE", ".\\.vantoria-\xC5\xBFtate",
                           "./.vantoria-state", ".vantoria-state", ".\\.\\.vantoria-state"}) {
    EXPECT_TRUE(is_start_record_name(name)) << name;
  }
  for (const char* name :
       {".\\data\\.vantoria-state", ".\\.vantoria-state.txt", ".\\vantoria-state", ".\\app.exe"}) {
    EXPECT_FALSE(is_start_record_name(name)) << name;
  }
}
