#include "launcher/launch_args.h"

#include <gtest/gtest.h>

#include <random>

#include "launcher/command_line.h"
#include "payload/utf.h"

using namespace payload;
using namespace launcher;

namespace {

// The "." component must survive as it is, since the first word is compared exactly.
const std::u16string launch_path = u"C:\\users\\me\\AppData\\Local\\vantoria\\.\\vantoria.exe";

// Splits a child command line by the CommandLineToArgvW rules and expects the launch path
// as first word and `args` after it.
void expect_round_trip(const std::vector<std::string>& args) {
  const std::u16string line = child_command_line(launch_path, args);
  const std::vector<std::u16string> split = split_command_line(line.c_str(), u"");
  // Stops before split is indexed with too few words. It leaves only this helper, so a caller that
  // must stop has to ask for failures itself.
  ASSERT_EQ(split.size(), args.size() + 1) << utf16_to_utf8_lossy(line);
  EXPECT_EQ(split[0], launch_path);
  for (std::size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(utf16_to_utf8_lossy(split[i + 1]), args[i])
        << "argument " << i << " of " << utf16_to_utf8_lossy(line);
  }
}

TEST(LaunchArguments, EncodesHardArgumentsExactlyAndTheyComeBackUnchanged) {
  // A blank, a tab or an empty argument calls for quotes; a newline does not. A run of n
  // backslashes before a quote becomes 2n + 1, and before the closing quote 2n, so "C:\my dir\"
  // ends in two; elsewhere backslashes stay as they are.
  const struct {
    std::string arg, encoded;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {" ", "\" \""},
      {"say\"hi", "say\\\"hi"},  // a quote alone does not call for quotes
      {"\"", "\\\""},
      {"a\\\"b", "a\\\\\\\"b"},        // one backslash before a quote: three
      {"a\\\\\"b", "a\\\\\\\\\\\"b"},  // two: five
      {"C:\\dir\\", "C:\\dir\\"},      // unquoted: trailing backslashes stay single
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"x \\\\", "\"x \\\\\\\\\""},
      {"back\\slash", "back\\slash"},
      {"in \\ middle", "\"in \\ middle\""},
      {"\"quoted words\"", "\"\\\"quoted words\\\"\""},
      {"--silent-install", "--silent-install"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"new\nline", "new\nline"},
  };
  for (const auto& c : cases) {
    std::u16string encoded;
    append_encoded_argument(encoded, utf8_to_utf16(c.arg));
    EXPECT_EQ(utf16_to_utf8_lossy(encoded), c.encoded) << c.arg;
  }
  std::vector<std::string> all;
  for (const auto& c : cases) all.push_back(c.arg);
  // Together, each argument must keep its place among neighbours, the empty one included; singly,
  // each is also tried as the last word on the line.
  expect_round_trip(all);
  for (const auto& c : cases) expect_round_trip({c.arg});
}

TEST(LaunchArguments, CommandLineIsTheQuotedLaunchPathThenTheArguments) {
  // The path is quoted even when it holds no blank, and no space follows it when there are no
  // arguments.
  EXPECT_EQ(child_command_line(u"C:\\a b\\app.exe", {}), u"\"C:\\a b\\app.exe\"");
  EXPECT_EQ(child_command_line(u"C:\\app.exe", {"--install"}), u"\"C:\\app.exe\" --install");
  EXPECT_EQ(child_command_line(u"C:\\app.exe", {"", "x y"}), u"\"C:\\app.exe\" \"\" \"x y\"");
}

TEST(LaunchArguments, GeneratedArgumentsRoundTrip) {
  // The characters that interact: blanks, quotes, backslashes, and text outside ASCII.
  const std::vector<std::string> alphabet = {"a", " ", "\t", "\"", "\\", "\\", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                             "-"};
  // A fixed seed gives the same arguments on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> args(random() % 4 + 1);
    for (std::string& arg : args) {
      // Zero to eight picks, so empty arguments occur too. The backslash is in the alphabet twice,
      // which makes runs of it more likely.
      for (std::size_t n = random() % 9; n > 0; --n) arg += alphabet[random() % alphabet.size()];
    }
    expect_round_trip(args);
    // Ends at the first bad round instead of reporting the rest of the 2000.
    if (HasFailure()) return;
  }
}

TEST(LaunchFileName, IsTheLastComponentUnchanged) {
  // A trailing separator is passed over, so "C:\dir\" gives "dir", and a drive's colon ends the
  // search like a separator. Without a usable component, as for a bare drive, a root, "." or "..",
  // there is no name.
  const struct {
    std::u16string path;
    std::optional<std::u16string> name;
  } cases[] = {
      {u"C:\\Downloads\\Tool-2.exe", u"Tool-2.exe"},
      {u"C:\\Downloads\\MyApp Install.EXE", u"MyApp Install.EXE"},
      {u"\\\\?\\C:\\long\\path\\x.exe", u"x.exe"},
      {u"C:/mixed/sep.exe", u"sep.exe"},
      {u"C:name.exe", u"name.exe"},
      {u"C:\\dir\\", u"dir"},
      {u"", std::nullopt},
      {u"C:", std::nullopt},
      {u"C:\\", std::nullopt},
      {u"C:\\dir\\..", std::nullopt},
      {u"C:\\dir\\.", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::u16string_view> name = file_name_of(c.path);
    // Must stop the test on a mismatch, because the comparison below dereferences both values.
    ASSERT_EQ(name.has_value(), c.name.has_value()) << utf16_to_utf8_lossy(c.path);
    if (name) {
      EXPECT_EQ(*name, *c.name);
    }
  }
}

// Splits a block into its strings, checking that it ends in exactly one extra NUL.
std::vector<std::u16string> strings_of(const std::u16string& block) {
  EXPECT_GE(block.size(), 2u);
  EXPECT_EQ(block[block.size() - 1], u'\0');
  EXPECT_EQ(block[block.size() - 2], u'\0');
  std::vector<std::u16string> out;
  std::size_t start = 0;
  // Stops at the closing NUL. For "A" and two NULs, size 3, the first pass moves start to 2, and 2
  // + 1 is no longer below 3.
  while (start + 1 < block.size()) {
    const std::size_t end = block.find(u'\0', start);
    EXPECT_GT(end, start) << "an empty string inside the block";
    out.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start + 1, block.size());
  return out;
}

// Ends each string with a NUL and adds one more for the block, so an empty list gives a single
// NUL.
std::u16string block_of(const std::vector<std::u16string>& strings) {
  std::u16string block;
  for (const auto& s : strings) block += s + u'\0';
  return block + u'\0';
}

TEST(LaunchEnvironment, AddsTheAppNameAndOrdersByNameWithoutRegardToCase) {
  const std::u16string current = block_of({u"=C:=C:\\work", u"Path=C:\\windows", u"apple=1", u"ZETA=z",
                                           u"_under=u", u"A!=bang", u"A=plain", u"TEMP=C:\\temp", u"b=x=y"});
  EXPECT_EQ(strings_of(child_environment_block(current.c_str(), u"Tool-2.exe").value()),
            (std::vector<std::u16string>{u"=C:=C:\\work", u"A=plain", u"A!=bang", u"apple=1", u"b=x=y",
                                         u"Path=C:\\windows", u"TEMP=C:\\temp",
                                         u"VANTORIA_APPNAME=Tool-2.exe", u"ZETA=z", u"_under=u"}));
}

// Names equal but for case, as a parent may pass them: sorted among the others, each keeps
// its place beside the others of its name.
TEST(LaunchEnvironment, NamesEqualButForCaseKeepTheirOrder) {
  const std::u16string current =
      block_of({u"zz=1", u"PATH=a", u"m=1", u"Path=b", u"b=1", u"path=c", u"A=1", u"B=2", u"a=2"});
  EXPECT_EQ(strings_of(child_environment_block(current.c_str(), u"t.exe").value()),
            (std::vector<std::u16string>{u"A=1", u"a=2", u"b=1", u"B=2", u"m=1", u"PATH=a", u"Path=b",
                                         u"path=c", u"VANTORIA_APPNAME=t.exe", u"zz=1"}));
}

TEST(LaunchEnvironment, ReplacesAnExistingAppNameInAnyLetterCase) {
  for (const std::u16string name : {u"VANTORIA_APPNAME", u"vantoria_appname", u"Vantoria_AppName"}) {
    const std::u16string current = block_of({u"A=1", name + u"=old.exe", u"Z=2"});
    EXPECT_EQ(strings_of(child_environment_block(current.c_str(), u"new.exe").value()),
              (std::vector<std::u16string>{u"A=1", u"VANTORIA_APPNAME=new.exe", u"Z=2"}));
  }
  // Only that exact name: longer, shorter and value matches stay.
  const std::u16string near =
      block_of({u"VANTORIA_APPNAMES=keep", u"VANTORIA_APP=keep", u"X=VANTORIA_APPNAME=keep"});
  EXPECT_EQ(strings_of(child_environment_block(near.c_str(), u"l.exe").value()),
            (std::vector<std::u16string>{u"VANTORIA_APP=keep", u"VANTORIA_APPNAME=l.exe",
                                         u"VANTORIA_APPNAMES=keep", u"X=VANTORIA_APPNAME=keep"}));
}

TEST(LaunchEnvironment, AnEmptyEnvironmentGivesOnlyTheAppNameAndAnUnreadOneNoBlock) {
  const std::u16string expected = u"VANTORIA_APPNAME=\u00e9t\u00e9.exe" + std::u16string(2, u'\0');
  const std::u16string empty(1, u'\0');
  EXPECT_EQ(child_environment_block(empty.c_str(), u"\u00e9t\u00e9.exe"), expected);
  // GetEnvironmentStringsW failed: no block at all, so that the launch is refused rather
  // than the program started without the user's variables.
  EXPECT_EQ(child_environment_block(nullptr, u"\u00e9t\u00e9.exe"), std::nullopt);
}

TEST(LaunchEnvironment, PackedVariablesReplaceTheLaunchersOwnAndTheAppNameComesLast) {
  const std::u16string current = block_of({u"Path=C:\\windows", u"MODE=user", u"Z=2"});
  // A packed variable takes the place of the launcher's own in any letter case; a later one
  // of the same name the place of an earlier; VANTORIA_APPNAME stays the launcher's.
  EXPECT_EQ(strings_of(child_environment_block(current.c_str(), u"t.exe",
                                               {u"PATH=C:\\app\\bin;C:\\windows", u"mode=portable", u"NEW=",
                                                u"NEW=2", u"VANTORIA_APPNAME=forged"})
                           .value()),
            (std::vector<std::u16string>{u"mode=portable", u"NEW=2", u"PATH=C:\\app\\bin;C:\\windows",
                                         u"VANTORIA_APPNAME=t.exe", u"Z=2"}));
}

TEST(LaunchTemplates, PlaceholdersAreFilledInAndBracesDoubledStandForOne) {
  const std::u16string environment = block_of({u"=C:=C:\\work", u"Path=C:\\windows", u"EMPTY=", u"A=x=y"});
  const TemplateValues values{u"C:\\inst", u"C:\\app", u"D:\\dl", environment.c_str()};
  const struct {
    const char* text;
    std::u16string filled;
  } cases[] = {
      {"", u""},
      {"plain --flag", u"plain --flag"},
      {"{install_dir}", u"C:\\inst"},
      {"{app_dir}\\data", u"C:\\app\\data"},
      {"--from={launcher_dir}", u"--from=D:\\dl"},
      {"{install_dir}\\bin;{env:PATH}", u"C:\\inst\\bin;C:\\windows"},  // names in any letter case
      {"[{env:EMPTY}][{env:UNSET}]", u"[][]"},
      {"{env:A}", u"x=y"},
      {"{{install_dir}}", u"{install_dir}"},
      {"{{{app_dir}}}", u"{C:\\app}"},
      {"}}{{", u"}{"},
      {"caf\xC3\xA9 {launcher_dir}", u"caf\u00e9 D:\\dl"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_template(c.text, values), c.filled) << c.text;
  // Without an environment block every variable is empty.
  EXPECT_EQ(fill_template("a{env:PATH}b", TemplateValues{}), u"ab");
}

}  // namespace
