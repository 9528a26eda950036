// The packer's command line: both value forms, mixed order, and an error that names the fault.
#include "pack/pack_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pack;

namespace {

// The three rows write the same options in different ways, so one set of expectations serves them
// all. The third also joins a value to its short option, as in -oout.bin, and shortens long names:
// --qual can only be --quality, and --win only --window.
TEST(PackCommandLine, ReadsBothValueFormsInAnyOrder) {
  const std::vector<std::vector<std::string>> same = {
      {"app", "a.exe", "-o", "out.bin", "--quality", "3", "--window", "18", "--jobs", "2", "-q"},
      {"--quality=3", "app", "--window=18", "a.exe", "--output=out.bin", "--jobs=2", "--quiet"},
      {"-oout.bin", "--qual=3", "--win", "18", "--jobs", "2", "--quiet", "--timings", "t.tsv", "--", "app",
       "a.exe"},
  };
  for (const auto& args : same) {
    const ParsedCommandLine p = parse_pack_command_line(args);
    // The error is checked first, because the options mean little when the parse has failed.
    ASSERT_EQ(p.error, "") << args[0];
    EXPECT_EQ(p.options.command, PackCommand::pack);
    EXPECT_EQ(p.options.app_dir, "app");
    EXPECT_EQ(p.options.launch_target, "a.exe");
    EXPECT_EQ(p.options.output, "out.bin");
    EXPECT_EQ(p.options.quality, 3);
    EXPECT_EQ(p.options.window, 18);
    EXPECT_EQ(p.options.jobs, 2u);
    EXPECT_TRUE(p.options.quiet);
  }
  // Only the third row gives --timings, so it is checked outside the loop.
  EXPECT_EQ(parse_pack_command_line(same[2]).options.timings, "t.tsv");
  // After "--", a name that looks like an option is an operand.
  const ParsedCommandLine dashed = parse_pack_command_line({"-o", "x", "--", "-app", "--help"});
  // Without the "--", the first name would be read as options and --help would ask for the help
  // text.
  EXPECT_EQ(dashed.error, "");
  EXPECT_EQ(dashed.options.app_dir, "-app");
  EXPECT_EQ(dashed.options.launch_target, "--help");
}

TEST(PackCommandLine, ModesAndDefaults) {
  const struct {
    std::vector<std::string> args;
    PackCommand command;
    const char* image;
  } cases[] = {
      {{"--list", "i.bin"}, PackCommand::list, "i.bin"},
      {{"--verify=i.bin"}, PackCommand::verify, "i.bin"},
      {{"--extract", "out", "l.exe"}, PackCommand::extract, "l.exe"},
      {{"--embed", "i.bin", "-o", "l.exe"}, PackCommand::embed, "i.bin"},
      {{"--help"}, PackCommand::help, ""},
      {{"-h"}, PackCommand::help, ""},
      {{"app", "--bogus", "--help"}, PackCommand::help, ""},  // help wins over a fault
      {{"--version"}, PackCommand::version, ""},
      {{"app", "--bogus", "--option-table"}, PackCommand::option_table, ""},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine p = parse_pack_command_line(c.args);
    EXPECT_EQ(p.error, "") << c.args[0];
    EXPECT_EQ(p.options.command, c.command) << c.args[0];
    EXPECT_EQ(p.options.image, c.image) << c.args[0];
  }
  const PackOptions defaults = parse_pack_command_line({"app", "a.exe", "-o", "x"}).options;
  EXPECT_EQ(defaults.quality, 9);
  EXPECT_EQ(defaults.window, 22);
  EXPECT_EQ(defaults.jobs, 0u);
  EXPECT_FALSE(defaults.quiet);
  EXPECT_FALSE(defaults.image_only);
  EXPECT_TRUE(parse_pack_command_line({"app", "a.exe", "-o", "x", "--image-only"}).options.image_only);
  EXPECT_EQ(parse_pack_command_line({"--extract=out", "l.exe"}).options.extract_dir, "out");
  EXPECT_FALSE(parse_pack_command_line({"--list", "i.bin"}).options.json);
  const ParsedCommandLine json = parse_pack_command_line({"--json", "--list", "i.bin"});
  EXPECT_EQ(json.error, "");
  EXPECT_TRUE(json.options.json);
}

// Scripts split a separate value from the next operand by this table.
TEST(PackCommandLine, OptionTableMarksTheOptionsThatTakeAValue) {
  const std::string table = "\n" + pack_option_table();
  for (const char* line :
       {"--output=", "--quality=", "--jobs=", "--install-name=", "--file-version=", "--timings=", "--quiet",
        "--image-only", "--fast-start", "--help", "--option-table", "-o=", "-q", "-h"}) {
    EXPECT_NE(table.find("\n" + std::string(line) + "\n"), std::string::npos) << line;
  }
  for (const char* line : {"--quality", "--quiet=", "-o", "-q="}) {
    EXPECT_EQ(table.find("\n" + std::string(line) + "\n"), std::string::npos) << line;
  }
}

TEST(PackCommandLine, ErrorsNameWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"app", "a.exe", "-o", "x", "--bogus"}, "unknown option --bogus"},
      {{"app", "a.exe", "-o", "x", "--bogus=1"}, "unknown option --bogus"},
      {{"app", "a.exe", "-o", "x", "-z"}, "unknown option -z"},
      {{"app", "a.exe", "-qz", "-o", "x"}, "unknown option -z"},
      {{"app", "a.exe", "-o", "x", "--qu"}, "ambiguous option --qu (could be --quality, --quiet)"},
      {{"app", "a.exe", "-o"}, "option -o needs a value"},
      {{"app", "a.exe", "-o", "x", "--jobs"}, "option --jobs needs a value"},
      {{"app", "a.exe", "-o", "x", "--quiet=yes"}, "option --quiet takes no value"},
      {{"app", "a.exe", "-o", "x", "--quality=12"},
       "--quality must be a whole number from 0 to 11, not '12'"},
      {{"app", "a.exe", "-o", "x", "--window", "9"},
       "--window must be a whole number from 10 to 24, not '9'"},
      {{"app", "a.exe", "-o", "x", "--jobs=0"}, "--jobs must be a whole number from 1 to 1024, not '0'"},
      {{"app", "a.exe", "-o", "x", "--jobs=2x"}, "--jobs must be a whole number from 1 to 1024, not '2x'"},
      {{"app", "a.exe", "-o", "x", "--quality="}, "--quality must be a whole number from 0 to 11, not ''"},
      {{}, "APP_DIR and LAUNCH_TARGET are both needed"},
      {{"app", "-o", "x"}, "APP_DIR and LAUNCH_TARGET are both needed"},
      {{"app", "a.exe", "out.exe", "-o", "x"}, "unexpected argument 'out.exe'"},
      {{"app", "a.exe"}, "the file to write is missing: give it with -o OUT.exe"},
      {{"--list", "i.bin", "extra"}, "--list takes only the launcher or image to read"},
      {{"--verify", "i.bin", "-o", "x"}, "--verify takes only the launcher or image to read"},
      {{"--list", "i.bin", "--verify", "i.bin"},
       "--embed, --list, --verify and --extract cannot be combined"},
      {{"--embed", "i.bin"}, "the file to write is missing: give it with -o OUT.exe"},
      {{"--embed", "i.bin", "-o", "x", "more"}, "unexpected argument 'more'"},
      {{"--embed=", "i.bin", "-o", "x"}, "--embed needs a file name"},
      {{"--list="}, "--list needs a file name"},
      {{"--extract=", "l.exe"}, "--extract needs a folder name"},
      {{"--embed", "i.bin", "-o", "x", "--quality=5"},
       "--quality, --window and --jobs have no effect with --embed, which takes the image as it is"},
      {{"--window", "20", "--embed", "i.bin", "-o", "x"},
       "--quality, --window and --jobs have no effect with --embed, which takes the image as it is"},
      {{"--embed", "i.bin", "-o", "x", "--jobs", "4"},
       "--quality, --window and --jobs have no effect with --embed, which takes the image as it is"},
      {{"--extract", "out"}, "--extract DIR takes only the launcher or image to read"},
      {{"--extract", "out", "l.exe", "-o", "x"}, "--extract DIR takes only the launcher or image to read"},
      {{"--list", "l.exe", "--image-only"}, "--image-only is for packing a folder"},
      {{"--list"}, "option --list needs a value"},
      {{"app", "a.exe", "-o", "x", "--json"}, "--json is for --list only"},
      {{"--verify", "i.bin", "--json"}, "--json is for --list only"},
      {{"--json", "--extract", "out", "l.exe"}, "--json is for --list only"},
      {{"--list", "i.bin", "--json=yes"}, "option --json takes no value"},
      {{"app", "a.exe", "-o", "x", "--timings="}, "--timings needs a file name"},
      {{"--verify", "i.bin", "--timings", "t.tsv"}, "--timings is for packing a folder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_pack_command_line(c.args).error, c.error) << testing::PrintToString(c.args);
  }
}

// Covers the icon and the version texts, which go into the launcher's resources. They make sense
// only when a launcher is written, so the faults include the modes that only read and
// --image-only.
TEST(PackCommandLine, ResourceOptions) {
  // Mixes values after "=" with values as the next argument, so that each option is tied to its
  // own field. The texts differ from one another, which would show two fields exchanged.
  const ParsedCommandLine all =
      parse_pack_command_line({"app", "a.exe", "-o", "x.exe", "--icon=i.ico", "--file-version", "1.2.3.4",
                               "--product-version=2", "--product-name", "P", "--company=C", "--description",
                               "D", "--copyright=(c)", "--original-filename=a.exe"});
  ASSERT_EQ(all.error, "");
  const PackOptions& o = all.options;
  EXPECT_EQ(o.icon, "i.ico");
  EXPECT_EQ(o.version.file_version, "1.2.3.4");
  EXPECT_EQ(o.version.product_version, "2");
  EXPECT_EQ(o.version.product_name, "P");
  EXPECT_EQ(o.version.company, "C");
  EXPECT_EQ(o.version.description, "D");
  EXPECT_EQ(o.version.copyright, "(c)");
  EXPECT_EQ(o.version.original_filename, "a.exe");
  // Tells whether any resource option was given, as opposed to a plain command line, which the
  // next line checks.
  EXPECT_TRUE(o.custom_resources());
  EXPECT_FALSE(parse_pack_command_line({"app", "a.exe", "-o", "x"}).options.custom_resources());
  // An empty text is a value like any other; an empty file name is not.
  EXPECT_TRUE(parse_pack_command_line({"app", "a.exe", "-o", "x", "--company="}).options.custom_resources());
  EXPECT_EQ(
      parse_pack_command_line({"app", "a.exe", "-o", "x", "--version-from=app/a.exe"}).options.version_from,
      "app/a.exe");
  // --embed also writes a launcher, so it takes resource options just as packing a folder does.
  EXPECT_EQ(parse_pack_command_line({"--embed=i.bin", "-o", "x.exe", "--icon=i.png"}).error, "");

  const struct {
    std::vector<std::string> args;
    const char* error;
  } faults[] = {
      {{"app", "a.exe", "-o", "x", "--file-version=1.2.x"},
       "--file-version: the version \"1.2.x\" is not of the form 1, 1.2, 1.2.3 or 1.2.3.4 (numbers 0 to "
       "65535)"},
      {{"app", "a.exe", "-o", "x", "--product-version", "70000"},
       "--product-version: the version \"70000\" is not of the form 1, 1.2, 1.2.3 or 1.2.3.4 (numbers 0 to "
       "65535)"},
      {{"app", "a.exe", "-o", "x", "--version-from=p.exe", "--company=C"},
       "--version-from copies a whole version resource and cannot be combined with the options that write "
       "one"},
      {{"app", "a.exe", "-o", "x", "--icon="}, "--icon needs a file name"},
      {{"app", "a.exe", "-o", "x", "--version-from="}, "--version-from needs a file name"},
      {{"--list", "i.bin", "--icon=i.ico"},
       "--icon and the version options need a launcher to write (not --image-only, --list, --verify or "
       "--extract)"},
      {{"app", "a.exe", "-o", "x", "--image-only", "--company=C"},
       "--icon and the version options need a launcher to write (not --image-only, --list, --verify or "
       "--extract)"},
      {{"app", "a.exe", "-o", "x", "--versio=1"},
       "ambiguous option --versio (could be --version, --version-from)"},
  };
  // Version numbers are checked while the command line is read, and the error names the option
  // they came from; each part has to fit 16 bits, so 70000 is refused. "--versio" is ambiguous,
  // although the full --version is accepted as an exact name despite being the beginning of
  // --version-from.
  for (const auto& c : faults) {
    EXPECT_EQ(parse_pack_command_line(c.args).error, c.error) << testing::PrintToString(c.args);
  }
}

TEST(PackCommandLine, LauncherBehaviourOptions) {
  const PackOptions named =
      parse_pack_command_line({"app", "a.exe", "-o", "x.exe", "--install-name=My App", "--console"}).options;
  EXPECT_EQ(named.install_name, "My App");
  EXPECT_TRUE(named.console);
  const PackOptions plain = parse_pack_command_line({"app", "a.exe", "-o", "x.exe"}).options;
  EXPECT_FALSE(plain.install_name);
  EXPECT_FALSE(plain.console);
  EXPECT_FALSE(plain.fast_start);
  EXPECT_EQ(parse_pack_command_line({"--embed=i.bin", "-o", "x.exe", "--install-name", "Tool"}).error, "");
  const ParsedCommandLine fast = parse_pack_command_line({"--embed=i.bin", "-o", "x.exe", "--fast-start"});
  EXPECT_EQ(fast.error, "");
  EXPECT_TRUE(fast.options.fast_start);
  EXPECT_TRUE(parse_pack_command_line({"app", "a.exe", "-o", "x.exe", "--fast-start"}).options.fast_start);
  EXPECT_FALSE(plain.progress_window);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"app", "a.exe", "-o", "x.exe", "--progress-window"},
        {"--embed=i.bin", "-o", "x.exe", "--progress-window"},
        {"app", "a.exe", "-o", "x.exe", "--progress-window", "--from-target"},
        {"app", "a.exe", "-o", "x.exe", "--console", "--progress-window", "--no-console"}}) {
    const ParsedCommandLine windowed = parse_pack_command_line(args);
    EXPECT_EQ(windowed.error, "") << testing::PrintToString(args);
    EXPECT_TRUE(windowed.options.progress_window) << testing::PrintToString(args);
  }
  constexpr const char* behaviour_without_launcher =
      "--install-name, --console, --fast-start and --side-by-side need a launcher to write (not "
      "--image-only, --list, --verify or --extract)";
  EXPECT_TRUE(parse_pack_command_line({"--embed=i.bin", "-o", "x.exe", "--install-name=Tool", "--side-by-side"})
                  .options.side_by_side);
  EXPECT_TRUE(parse_pack_command_line({"app", "a.exe", "-o", "x.exe", "--from-target", "--side-by-side"})
                  .options.side_by_side);
  constexpr const char* side_by_side_shared =
      "--side-by-side needs a folder of the application's own: give it with --install-name=NAME (or "
      "--from-target), not the shared vantoria";

  const struct {
    std::vector<std::string> args;
    const char* error;
  } faults[] = {
      {{"app", "a.exe", "-o", "x", "--install-name=a\\b"},
       "the install name \"a\\\\b\" is not a folder name Windows can hold: the name holds \"\\\", which "
       "Windows "
       "reads as a folder separator"},
      {{"app", "a.exe", "-o", "x", "--install-name=.."},
       "the install name \"..\" is not a folder name Windows can hold: the name has a component \"..\" of "
       "dots "
       "only, which Windows reads as this folder or one above"},
      {{"app", "a.exe", "-o", "x", "--install-name", ""},
       "the install name \"\" is not a folder name Windows can hold: the name has an empty component"},
      {{"app", "a.exe", "-o", "x", "--image-only", "--console"}, behaviour_without_launcher},
      {{"--list", "l.exe", "--install-name=A"}, behaviour_without_launcher},
      {{"app", "a.exe", "-o", "x", "--image-only", "--fast-start"}, behaviour_without_launcher},
      {{"--verify", "l.exe", "--fast-start"}, behaviour_without_launcher},
      {{"app", "a.exe", "-o", "x", "--image-only", "--side-by-side"}, behaviour_without_launcher},
      {{"app", "a.exe", "-o", "x", "--side-by-side"}, side_by_side_shared},
      {{"--embed=i.bin", "-o", "x", "--side-by-side"}, side_by_side_shared},
      {{"app", "a.exe", "-o", "x", "--side-by-side", "--install-name=VANTORIA"}, side_by_side_shared},
      {{"app", "a.exe", "-o", "x", "--fast-start=yes"}, "option --fast-start takes no value"},
      {{"app", "a.exe", "-o", "x", "--progress-window", "--console"}, progress_window_console_refusal},
      {{"--embed=i.bin", "-o", "x", "--console", "--progress-window"}, progress_window_console_refusal},
      {{"app", "a.exe", "-o", "x", "--image-only", "--progress-window"},
       "--progress-window needs a launcher to write (not --image-only, --list, --verify or --extract)"},
      {{"--list", "l.exe", "--progress-window"},
       "--progress-window needs a launcher to write (not --image-only, --list, --verify or --extract)"},
  };
  for (const auto& c : faults) {
    EXPECT_EQ(parse_pack_command_line(c.args).error, c.error) << testing::PrintToString(c.args);
  }
}

}  // namespace
