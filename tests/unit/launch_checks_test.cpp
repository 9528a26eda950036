/*
 * Checks when a launch is refused: given the target, its arguments and the command line's length,
 * launch_refusal returns nothing if the start may go ahead, or else a message that tells the user
 * why not.
 */
#include "launcher/launch_checks.h"

#include <gtest/gtest.h>

using namespace launcher;

namespace {

TEST(LaunchChecks, ABatchTargetRefusesArgumentsCmdWouldRunAndTakesPlainOnes) {
  const std::u16string bat = u"C:\\v\\.\\run.bat";
  for (const char* plain :
       {"", "two words", "a-b_c.d", "C:\\dir\\file", "caf\xC3\xA9", "x=y,z;w", "a'b", "*?"}) {
    // The tested argument comes second, so a check of the first one alone would not be enough.
    EXPECT_EQ(launch_refusal(bat, {"ok", plain}, 100), std::nullopt) << plain;
  }
  for (const char* special : {"%PATH%", "x!y", "a^b", "x&echo>pwned.txt", "a|b", "<in", "out>", "(", ")",
                              "say \"hi\"", "line\nbreak", "cr\r", "tab\t", "\x7F"}) {
    EXPECT_NE(launch_refusal(bat, {"ok", special}, 100), std::nullopt) << special;
    // The same argument passes for an .exe, so the refusal depends on the target.
    EXPECT_EQ(launch_refusal(u"C:\\v\\.\\app.exe", {"ok", special}, 100), std::nullopt) << special;
  }
  EXPECT_EQ(
      launch_refusal(bat, {"x&echo>pwned.txt"}, 100),
      "the program is a batch file, and its argument \"x&echo>pwned.txt\" holds \"&\", which cmd.exe could "
      "take as part of a command");
}

TEST(LaunchChecks, ACommandLineWindowsWouldCutIsRefused) {
  // The limit itself, 32766, is still allowed; one more is refused.
  EXPECT_EQ(launch_refusal(u"C:\\a.exe", {}, longest_command_line), std::nullopt);
  EXPECT_EQ(launch_refusal(u"C:\\a.exe", {}, longest_command_line + 1),
            "its command line would be 32767 characters long, more than the 32766 Windows can hold");
}

}  // namespace
