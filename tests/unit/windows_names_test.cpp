/*
 * Pins down three rules about Windows file names with tables of examples: which components open a
 * device, which ones Windows cannot hold and why, and which paths name a batch file. Each table
 * sets near misses beside the matches, so a rule that is too broad fails as surely as one that is
 * too narrow. The tests are independent of each other.
 */
#include "payload/windows_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace payload;

namespace {

TEST(DosDeviceName, MatchesWhatWindowsOpensAsADevice) {
  // What follows the first dot does not matter, nor do spaces before it, so aux.tar.gz and "nul
  // .txt" are devices. After COM or LPT comes exactly one digit, which may be a superscript: C2 B9
  // is a superscript one in UTF-8, whereas C2 B4 is an accent and a lone C2 is half a character.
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

TEST(WindowsNameFault, RefusesWhatWindowsCannotHoldAndSaysWhy) {
  const struct {
    // A std::string and not a plain pointer, because one case holds a zero byte that would
    // otherwise end the name after "nul".
    std::string component;
    const char* reason;  // nullptr: Windows holds it
  } cases[] = {
      {"a.txt", nullptr},
      {".hidden", nullptr},
      {"with space.txt", nullptr},
      {" leading space", nullptr},
      {"caf\xC3\xA9 \xE2\x82\xAC", nullptr},
      {"cond.txt", nullptr},
      {"console", nullptr},
      {"a#b%c&d'e+f,g;h=i@j[k]l{m}n~o", nullptr},
      {"", "empty component"},
      {".", "of dots only"},
      {"..", "of dots only"},
      {"...", "of dots only"},
      {"a\\b", "holds \"\\\", which Windows reads as a folder separator"},
      {"file.txt:stream", "holds \":\", which Windows reads as a drive or a data stream"},
      {"a<b", "holds \"<\", which Windows does not allow"},
      {"a>b", "holds \">\""},
      {"q\"x", "holds \"\"\""},
      {"a|b", "holds \"|\""},
      {"a?b", "holds \"?\""},
      {"*.txt", "holds \"*\""},
      {"tab\there", "the control character U+0009"},
      {std::string("nul\0byte", 8), "the control character U+0000"},
      {"esc\x1B", "the control character U+001B"},
      {"x\x7F", nullptr},  // DEL is allowed
      {"trail.", "\"trail.\" ends in a dot, which Windows drops: it would be written as \"trail\""},
      {"sp ", "\"sp \" ends in a space, which Windows drops: it would be written as \"sp\""},
      {"mixed. .", "ends in a dot"},
      {" ", "spaces only"},
      {"   ", "spaces only"},
      {"CON", "\"CON\" is a device to Windows"},
      {"aux.txt", "\"aux.txt\" is a device"},
      {"Com1.log", "is a device"},
      {"LPT\xC2\xB9", "is a device"},
      {"conout$", "is a device"},
      {"nul .txt", "is a device"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> fault = windows_name_fault(c.component);
    // A null reason demands no fault at all, so a needless refusal fails the test too.
    if (!c.reason) {
      EXPECT_EQ(fault, std::nullopt) << c.component;
    } else {
      ASSERT_TRUE(fault) << c.component;
      // The reason may be just part of the message, which lets some rows give the full wording and
      // others a few words.
      EXPECT_NE(fault->find(c.reason), std::string::npos) << c.component << ": " << *fault;
    }
  }
}

// Both forms read the same endings: the launcher's UTF-16 paths and the packer's UTF-8 names.
TEST(BatchFile, KnownByItsEnding) {
  // Only the end of the last component counts, after its trailing dots and spaces are dropped:
  // "run.Bat. . " is a batch file, but run.bat.exe and a program inside the folder x.bat are not.
  // A path that ends in a backslash is not one either.
  const struct {
    std::string_view path;
    bool batch;
  } cases[] = {
      {"C:\\x\\run.bat", true},
      {"C:\\x\\RUN.CMD", true},
      {"C:\\x\\run.Bat. . ", true},
      {".bat", true},
      {"C:\\x\\run.exe", false},
      {"C:\\x\\run.bat.exe", false},
      {"C:\\x\\runbat", false},
      {"C:\\x\\run.bats", false},
      {"bat", false},
      {"", false},
      {"C:\\x.bat\\run.exe", false},
      {"C:\\x\\run.cmd\\", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_batch_file(c.path), c.batch) << c.path;
    // Widening char by char gives correct UTF-16 only because the paths in the table are all
    // ASCII.
    EXPECT_EQ(is_batch_file(std::u16string(c.path.begin(), c.path.end())), c.batch) << c.path;
  }
}

}  // namespace
