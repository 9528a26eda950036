/*
 * Checks the way from a Windows command line to the launch decisions. A UTF-16 line is split into
 * words, the words are converted to UTF-8 with the first kept apart as the invocation name, and
 * that name and the user arguments then decide the launch modes and the arguments to forward. The
 * tests are mostly tables of literal inputs and expected results, and each stage is fed by hand
 * rather than from the stage before, so a failure points at one stage. The tests share no changing
 * state.
 */
#include "launcher/command_line.h"

#include <gtest/gtest.h>

#include "launcher/messages.h"

using namespace payload;
using namespace launcher;

namespace {

using Words = std::vector<std::u16string>;
using Texts = std::vector<std::string>;

const char16_t lone_high = 0xD800;
const char16_t lone_low = 0xDC00;

// The words after the name treat backslashes by what follows them. Before a quote, each pair gives
// one backslash and an odd one left over makes the quote literal, so five backslashes and a quote
// give two backslashes and a quote. Before anything else they all stay. A doubled quote inside
// quotes gives one quote and leaves the quoting open: "a""b c" d gives a"b c and then d.
TEST(CommandLineSplit, FollowsTheRulesOfEachPart) {
  const struct {
    const char* what;
    std::u16string line;
    // The program name counts as a word, so even a line of a single blank expects one empty word,
    // not an empty list.
    Words words;
  } cases[] = {
      // clang-format off
      // The program name: quotes group and vanish, backslashes stay, a blank ends it.
      {"bare name", u"app.exe", {u"app.exe"}},
      {"quoted name with blanks", u"\"C:\\Program Files\\my install.exe\" a",
       {u"C:\\Program Files\\my install.exe", u"a"}},
      {"name in pieces", u"C:\\\"Program Files\"\\\"x y\"z.exe a", {u"C:\\Program Files\\x yz.exe", u"a"}},
      {"backslash before a closing quote in the name", u"\"C:\\dir\\\\\" b", {u"C:\\dir\\\\", u"b"}},
      {"backslash before a quote in the name", u"a\\\"b c\" d", {u"a\\b c", u"d"}},
      {"unclosed quote in the name", u"\"a b", {u"a b"}},
      {"empty quoted name", u"\"\" a", {u"", u"a"}},
      {"tab ends the name", u"x\ta\t\tb", {u"x", u"a", u"b"}},
      {"leading blank gives an empty name", u" a b", {u"", u"a", u"b"}},
      {"only a blank", u" ", {u""}},
      {"other white space is no blank", u"x\na a\u3000b\vc", {u"x\na", u"a\u3000b\vc"}},
      // The words after it.
      {"blanks between and after words", u"x  a \t b \t ", {u"x", u"a", u"b"}},
      {"quoted blanks", u"x \"a b\"c", {u"x", u"a bc"}},
      {"empty pair alone", u"x \"\"", {u"x", u""}},
      {"empty pairs then blank", u"x \"\" \"\" ", {u"x", u"", u""}},
      {"doubled quote inside quotes", u"x \"a\"\"b\"", {u"x", u"a\"b"}},
      {"doubled quote stays in quotes", u"x \"a\"\"b c\" d", {u"x", u"a\"b c", u"d"}},
      {"doubled quote outside quotes", u"x a\"\"b", {u"x", u"ab"}},
      {"closing quote then text", u"x \"a\"b c", {u"x", u"ab", u"c"}},
      {"one backslash and quote", u"x a\\\"b", {u"x", u"a\"b"}},
      {"two backslashes and quote", u"x a\\\\\"b c\"", {u"x", u"a\\b c"}},
      {"three backslashes and quote in quotes", u"x \"a\\\\\\\"b\"", {u"x", u"a\\\"b"}},
      {"four backslashes and quote in quotes", u"x \"a\\\\\\\\\"b c", {u"x", u"a\\\\b", u"c"}},
      {"five backslashes and quote", u"x \\\\\\\\\\\"", {u"x", u"\\\\\""}},
      {"backslashes not before a quote", u"x a\\\\b\\ c\\\\", {u"x", u"a\\\\b\\", u"c\\\\"}},
      {"quote right before the end", u"x \"abc\"", {u"x", u"abc"}},
      {"lone opening quote at the end", u"x \"", {u"x", u""}},
      {"open quote at the end keeps the text", u"x a\"", {u"x", u"a"}},
      {"open quoted blanks at the end", u"x \"a  ", {u"x", u"a  "}},
      {"backslashes then quote at the end", u"x a\\\\\"", {u"x", u"a\\"}},
      {"units pass through unchanged", u"x \u00e9\U0001F600 " + std::u16string(1, lone_high),
       {u"x", u"\u00e9\U0001F600", std::u16string(1, lone_high)}},
      {"--silent-install as the name", u"--silent-install a", {u"--silent-install", u"a"}},
      // clang-format on
  };
  for (const auto& c : cases) {
    // The second argument is the fallback path. None of these lines is empty, so the word "unused"
    // in a result would mean that the fallback was taken wrongly.
    EXPECT_EQ(split_command_line(c.line.c_str(), u"unused"), c.words) << c.what;
  }
}

TEST(CommandLineSplit, TextAfterAnEmbeddedNulIsNotRead) {
  // The explicit length of 9 keeps the NUL and the text behind it in the string; without it the
  // constructor would stop at the NUL. The NUL falls inside open quotes, and the word begun there
  // must still be delivered.
  const std::u16string line(u"x \"a\0b\" c", 9);
  EXPECT_EQ(split_command_line(line.c_str(), u""), (Words{u"x", u"a"}));
  const std::u16string name(u"a\0b c", 5);
  EXPECT_EQ(split_command_line(name.c_str(), u""), (Words{u"a"}));
}

// A null line and an empty one both give the own path as the only word, even if that path is empty
// too, so there is still a first word to serve as the name.
TEST(CommandLineSplit, AbsentOrEmptyLineGivesTheOwnPath) {
  EXPECT_EQ(split_command_line(nullptr, u"C:\\x\\app.exe"), (Words{u"C:\\x\\app.exe"}));
  EXPECT_EQ(split_command_line(u"", u"C:\\x\\app.exe"), (Words{u"C:\\x\\app.exe"}));
  EXPECT_EQ(split_command_line(nullptr, u""), (Words{u""}));
  EXPECT_TRUE(needs_own_path(nullptr));
  EXPECT_TRUE(needs_own_path(u""));
  // A single blank is a line of its own: it splits into an empty program name, and the own path
  // does not replace it.
  EXPECT_FALSE(needs_own_path(u" "));
}

// The first word becomes the name and the rest keep their order, empty ones included. The result
// is either all the words or an error: one unpaired surrogate anywhere means that no arguments
// come back.
TEST(CommandLineArguments, ConvertsEveryWordAndFailsOnTheFirstUnpairedSurrogate) {
  const Expected<Arguments> converted = to_arguments({u"C:\\\u00e9.exe", u"\U0001F600", u""});
  ASSERT_TRUE(converted);
  const Arguments& ok = *converted;
  EXPECT_EQ(ok.invocation_name, "C:\\\xC3\xA9.exe");
  EXPECT_EQ(ok.user_args, (Texts{"\xF0\x9F\x98\x80", ""}));

  const struct {
    const char* what;
    Words words;
    std::string form;
  } bad[] = {
      // clang-format off
      {"in the name", {u"a" + std::u16string(1, lone_high) + u"b.exe", u"c"}, "\"a\\u{d800}b.exe\""},
      {"lone low in a user argument", {u"x", u"ok", std::u16string(1, lone_low) + u"\\"}, "\"\\u{dc00}\\\\\""},
      {"the first bad one decides",
       {u"x", std::u16string{lone_low, lone_high}, std::u16string(1, lone_high)},
       "\"\\u{dc00}\\u{d800}\""},
      // clang-format on
  };
  for (const auto& c : bad) {
    const Expected<Arguments> arguments = to_arguments(c.words);
    ASSERT_FALSE(arguments) << c.what << ": no failure";
    EXPECT_EQ(arguments.error().message, std::string(failed_result_message) + ": " + c.form) << c.what;
    // The whole path is compared, so moving that source file, or compiling it under another
    // spelling of its path, fails this check.
    EXPECT_STREQ(arguments.error().where.file_name(), "libs/launcher/command_line.cpp") << c.what;
  }
}

// The name decides a mode only when there are no user arguments at all; even one empty argument
// switches that off. The ending of the file name, extension included, is matched with ASCII letter
// case aside, while --silent-install must match a whole user argument exactly.
TEST(LaunchModes, FromNameAndArguments) {
  const struct {
    const char* what;
    std::string name;
    Texts user_args;
    // The clean flag follows from either a named install or --silent-install, so it can differ
    // from the install flag: install.exe with --silent-install expects install false and clean
    // true.
    bool install, quick_support, clean;
    // A mode found from the name adds its own flag here; in the other cases the user's arguments
    // come through unchanged, in their order.
    Texts forwarded;
  } cases[] = {
      // clang-format off
      {"plain name", "C:\\apps\\vantoria.exe", {}, false, false, false, {}},
      {"install with a path", "C:\\apps\\setup-install.exe", {}, true, false, true, {"--install"}},
      {"install exactly", "install.exe", {}, true, false, true, {"--install"}},
      {"install in upper case", "C:\\APPS\\MYINSTALL.EXE", {}, true, false, true, {"--install"}},
      {"install in mixed case", "InStAlL.ExE", {}, true, false, true, {"--install"}},
      {"shorter than the ending", "nstall.exe", {}, false, false, false, {}},
      {"install without extension", "C:\\apps\\install", {}, false, false, false, {}},
      {"install in a folder name only", "C:\\install.exe\\app.exe", {}, false, false, false, {}},
      {"install with more after it", "install.exe.bak", {}, false, false, false, {}},
      {"dotted capital I is not i", "\xC4\xB0NSTALL.EXE", {}, false, false, false, {}},
      {"quick support", "C:\\apps\\vantoria-qs.exe", {}, false, true, false, {"--quick_support"}},
      {"quick support exactly, upper case", "QS.EXE", {}, false, true, false, {"--quick_support"}},
      {"quick support without extension", "C:\\apps\\qs", {}, false, false, false, {}},
      {"empty name", "", {}, false, false, false, {}},
      {"install name with an empty argument", "install.exe", {""}, false, false, false, {""}},
      {"quick support name with an argument", "qs.exe", {"a"}, false, false, false, {"a"}},
      {"install name with --silent-install", "install.exe", {"--silent-install"}, false, false, true,
       {"--silent-install"}},
      {"--silent-install anywhere", "x.exe", {"a", "--silent-install", "b"}, false, false, true,
       {"a", "--silent-install", "b"}},
      {"other case", "x.exe", {"--Silent-Install"}, false, false, false, {"--Silent-Install"}},
      {"with a value", "x.exe", {"--silent-install=yes"}, false, false, false, {"--silent-install=yes"}},
      {"longer", "x.exe", {"--silent-installs"}, false, false, false, {"--silent-installs"}},
      {"shorter", "x.exe", {"-silent-install"}, false, false, false, {"-silent-install"}},
      {"with a blank", "x.exe", {"--silent-install "}, false, false, false, {"--silent-install "}},
      {"as the name", "--silent-install", {}, false, false, false, {}},
      {"as the name with arguments", "--silent-install", {"a"}, false, false, false, {"a"}},
      // clang-format on
  };
  for (const auto& c : cases) {
    LaunchModes modes;
    modes.named_install = modes.named_quick_support = true;  // each must be decided afresh
    detect_name_modes(modes, c.name, c.user_args);
    EXPECT_EQ(modes.named_install, c.install) << c.what;
    EXPECT_EQ(modes.named_quick_support, c.quick_support) << c.what;
    // This reads named_install, so it has to come after detect_name_modes; otherwise it would see
    // the true set above.
    modes.clean_reinstall = decide_clean_reinstall(modes.named_install, c.user_args);
    EXPECT_EQ(modes.clean_reinstall, c.clean) << c.what;
    // The table row is const and its arguments are read by the calls above, so a copy is made for
    // the move.
    Texts user_args = c.user_args;
    EXPECT_EQ(choose_forwarded_args(modes, std::move(user_args)), c.forwarded) << c.what;
  }
}

}  // namespace
