#include "windows_names.h"

#include <gtest/gtest.h>

namespace {

TEST(DosDeviceName, MatchesWhatWindowsOpensAsADevice) {
  const struct {
    const char* component;
    bool device;
  } cases[] = {
      {"CON", true},
      {"con", true},
      {"Aux", true},
      {"nul", true},
      {"PRN", true},
      {"aux.txt", true},
      {"aux.tar.gz", true},
      {"NUL.", true},
      {"nul...", true},
      {"con  ", true},
      {"nul .txt", true},
      {"COM1", true},
      {"com9.log", true},
      {"COM0", true},
      {"lpt5", true},
      {"LPT0.x", true},
      {"COM\xC2\xB9", true},
      {"lpt\xC2\xB3.txt", true},
      {"CONIN$", true},
      {"conout$.txt", true},
      {"", false},
      {"console", false},
      {"auxiliary.txt", false},
      {"nul_", false},
      {"xcon", false},
      {"COM", false},
      {"COM10", false},
      {"LPT\xC2\xB4", false},
      {".con", false},
      {" con", false},
      {"conin", false},
      {"con$", false},
      {"COM\xC2", false},
      {"a.con", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_dos_device_name(c.component), c.device) << c.component;
  }
}

}  // namespace
