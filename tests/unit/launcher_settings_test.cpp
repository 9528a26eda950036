#include "payload/launcher_settings.h"

#include <gtest/gtest.h>

using namespace payload;

namespace {

LauncherSettings named(std::string name, bool fast_start = false) {
  LauncherSettings settings;
  settings.install_name = std::move(name);
  settings.fast_start = fast_start;
  return settings;
}

TEST(LauncherSettings, RoundTrip) {
  for (const char* name : {"MyApp", "Hello Demo", "caf\xC3\xA9 \xE2\x98\x95", "a", "x.y", "..a"}) {
    const std::vector<unsigned char> bytes = settings_bytes(named(name));
    const Expected<LauncherSettings> parsed = parse_settings(bytes);
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().message;
    EXPECT_EQ(parsed->install_name, name);
    // The section's filler after the settings changes nothing.
    std::vector<unsigned char> padded = bytes;
    padded.resize(512, 0);
    EXPECT_TRUE(parse_settings(padded)) << name;
  }
  const std::vector<unsigned char> bytes = settings_bytes(named("AB"));
  EXPECT_EQ(bytes, (std::vector<unsigned char>{'V', 'S', 'E', 'T', 0, 1, 0, 2, 'A', 'B'}));
}

TEST(LauncherSettings, FastStartTakesVersionTwoAndOnlyThen) {
  // Without the flag the bytes stay those of version 1, so older launchers' sections are unchanged.
  EXPECT_EQ(settings_bytes(named("AB", false)), settings_bytes(named("AB")));
  const std::vector<unsigned char> bytes = settings_bytes(named("AB", true));
  EXPECT_EQ(bytes, (std::vector<unsigned char>{'V', 'S', 'E', 'T', 0, 2, 0, 2, 'A', 'B', 0, 0, 0, 1}));
  for (const bool fast : {false, true}) {
    std::vector<unsigned char> padded = settings_bytes(named("My App", fast));
    padded.resize(512, 0);
    const Expected<LauncherSettings> parsed = parse_settings(padded);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->install_name, "My App");
    EXPECT_EQ(parsed->fast_start, fast);
  }
  // Version 2 with no flag set is a launcher without the fast start.
  const Expected<LauncherSettings> none =
      parse_settings(std::vector<unsigned char>{'V', 'S', 'E', 'T', 0, 2, 0, 1, 'a', 0, 0, 0, 0});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->fast_start);
}

TEST(LauncherSettings, ProgressWindowIsFlagBitTwo) {
  const struct {
    bool fast;
    bool window;
    unsigned char flags;
  } cases[] = {{false, true, 4}, {true, true, 5}};
  for (const auto& c : cases) {
    LauncherSettings settings = named("AB", c.fast);
    settings.progress_window = c.window;
    const std::vector<unsigned char> bytes = settings_bytes(settings);
    EXPECT_EQ(bytes,
              (std::vector<unsigned char>{'V', 'S', 'E', 'T', 0, 2, 0, 2, 'A', 'B', 0, 0, 0, c.flags}));
    const Expected<LauncherSettings> parsed = parse_settings(bytes);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->fast_start, c.fast);
    EXPECT_TRUE(parsed->progress_window);
  }
  // With the launch settings the flag rides in version 3's flags.
  LauncherSettings launch = named("AB");
  launch.progress_window = true;
  launch.args = {"-x"};
  const Expected<LauncherSettings> parsed = parse_settings(settings_bytes(launch));
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_TRUE(parsed->progress_window);
  EXPECT_EQ(parsed->args, launch.args);
  EXPECT_FALSE(named("AB").progress_window);
}

TEST(LauncherSettings, SideBySideIsBitOneOfTheFlags) {
  LauncherSettings side = named("AB");
  side.side_by_side = true;
  EXPECT_EQ(settings_bytes(side), (std::vector<unsigned char>{'V', 'S', 'E', 'T', 0, 2, 0, 2, 'A', 'B', 0, 0, 0, 2}));
  side.fast_start = true;
  EXPECT_EQ(settings_bytes(side), (std::vector<unsigned char>{'V', 'S', 'E', 'T', 0, 2, 0, 2, 'A', 'B', 0, 0, 0, 3}));
  side.working_dir = "{app_dir}";
  for (const bool fast : {false, true}) {
    side.fast_start = fast;
    const Expected<LauncherSettings> parsed = parse_settings(settings_bytes(side));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_TRUE(parsed->side_by_side);
    EXPECT_EQ(parsed->fast_start, fast);
    EXPECT_EQ(parsed->working_dir, "{app_dir}");
  }
  const Expected<LauncherSettings> fast_only = parse_settings(settings_bytes(named("AB", true)));
  ASSERT_TRUE(fast_only);
  EXPECT_FALSE(fast_only->side_by_side);
}

TEST(LauncherSettings, RefusedInstallNames) {
  const struct {
    std::string name;
    const char* says;
  } cases[] = {
      {"", "empty component"},
      {".", "dots only"},
      {"..", "dots only"},
      {"a\\b", "folder separator"},
      {"a/b", "folder separator"},
      {"C:x", "drive or a data stream"},
      {"a<b", "does not allow"},
      {"a?", "does not allow"},
      {std::string("a\0b", 3), "control character"},
      {"tab\there", "control character"},
      {"name.", "ends in a dot"},
      {"name ", "ends in a space"},
      {"   ", "spaces only"},
      {"CON", "is a device"},
      {"com1.txt", "is a device"},
      {"\xFF\xFE", "not valid UTF-8"},
      {std::string(101, 'a'), "101 UTF-16 units long; at most 100"},
      // Folders that Windows and other programs share, as Windows reads their names.
      {"Programs", "other programs keep their files in"},
      {"temp", "other programs keep their files in"},
      {"MICROSOFT", "other programs keep their files in"},
      {"Packages. .", "other programs keep their files in"},
      {"placeholdertilelogofolder ", "other programs keep their files in"},
      {"Program\xC5\xBF", "other programs keep their files in"},  // a long s, whose capital is S
      {"VirtualStore", "other programs keep their files in"},
      {"PROGRA~1", "may be the short name of another folder"},
      {"my~app", "may be the short name of another folder"},
  };
  for (const auto& c : cases) {
    const Expected<void> checked = check_install_name(c.name);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_NE(checked.error().message.find(c.says), std::string::npos) << checked.error().message;
  }
  EXPECT_TRUE(check_install_name(std::string(100, 'a')));
  EXPECT_TRUE(check_install_name("\xF0\x9F\x98\x80 apps"));
  for (const char* near : {"Programs2", "My Temp", "Microsoft Tools", "Templates", "vantoria"})
    EXPECT_TRUE(check_install_name(near)) << near;
}

TEST(LauncherSettings, TheDefaultFolderAndTheOwnerMarkerAsWindowsReadsThem) {
  for (const char* name : {"vantoria", "VANTORIA", "Vantoria"})
    EXPECT_TRUE(is_default_install_folder(name)) << name;
  for (const char* name : {"vantoria2", "my vantoria", "vantori"})
    EXPECT_FALSE(is_default_install_folder(name)) << name;

  for (const char* name : {".\\.vantoria-owner", ".vantoria-owner", ".\\.VANTORIA-Owner. .",
                           "./.vantoria-owner", ".\\.\\.vantoria-owner\\inside.txt",
                           ".\\.vantor\xC4\xB1"
                           "a-owner"}) {
    EXPECT_TRUE(may_name_owner_marker(name)) << name;
  }
  for (const char* name :
       {".\\data\\.vantoria-owner", ".\\.vantoria-owners", ".\\vantoria-owner", ".\\app.exe", ""})
    EXPECT_FALSE(may_name_owner_marker(name)) << name;
}

TEST(LauncherSettings, DamagedSectionsAreRefused) {
  const auto with = [](std::vector<unsigned char> bytes) { return parse_settings(bytes); };
  const struct {
    std::vector<unsigned char> bytes;
    const char* says;
  } cases[] = {
      {{}, "magic"},
      {{'V', 'S', 'E', 'T', 0, 1, 0}, "magic"},
      {{'v', 's', 'e', 't', 0, 1, 0, 0}, "magic"},
      {{'V', 'S', 'E', 'T', 0, 4, 0, 0}, "version 4"},
      {{'V', 'S', 'E', 'T', 0, 0, 0, 0}, "version 0"},
      // Version 3: the flags, then the working folder, the arguments and the variables.
      {{'V', 'S', 'E', 'T', 0, 3, 0, 1, 'a', 0, 0, 0, 0}, "launch settings run past"},
      {{'V', 'S', 'E', 'T', 0, 3, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 'x'}, "launch settings run past"},
      {{'V', 'S', 'E', 'T', 0, 3, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 'N'}, "launch settings run past"},
      {{'V', 'S', 'E', 'T', 0, 3, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, "bytes follow"},
      {{'V', 'S', 'E', 'T', 0, 2, 0, 1, 'a', 0, 0, 1}, "flags run past"},
      {{'V', 'S', 'E', 'T', 0, 2, 0, 1, 'a', 0, 1, 0, 0}, "flags this launcher does not know (65536)"},
      // Side-by-side versions in the shared folder, in any letter case.
      {{'V', 'S', 'E', 'T', 0, 2, 0, 8, 'v', 'a', 'n', 't', 'o', 'r', 'i', 'a', 0, 0, 0, 2}, "shared folder"},
      {{'V', 'S', 'E', 'T', 0, 2, 0, 8, 'V', 'A', 'N', 'T', 'O', 'R', 'I', 'A', 0, 0, 0, 3}, "shared folder"},
      {{'V', 'S', 'E', 'T', 0, 2, 0, 1, 'a', 0x80, 0, 0, 1}, "does not know"},
      {{'V', 'S', 'E', 'T', 0, 2, 0, 1, 'a', 0, 0, 0, 1, 7}, "bytes follow"},
      {{'V', 'S', 'E', 'T', 0, 1, 0, 1, 'a', 0, 0, 0, 1}, "bytes follow"},
      {{'V', 'S', 'E', 'T', 0, 1, 0, 3, 'a', 'b'}, "runs past"},
      {{'V', 'S', 'E', 'T', 0, 1, 0, 1, 'a', 'b'}, "bytes follow"},
      {{'V', 'S', 'E', 'T', 0, 1, 0, 0}, "empty component"},
      {{'V', 'S', 'E', 'T', 0, 1, 0, 3, 'N', 'U', 'L'}, "is a device"},
      {{'V', 'S', 'E', 'T', 0, 1, 0, 4, 't', 'E', 'M', 'P'}, "other programs keep their files in"},
      {{'V', 'S', 'E', 'T', 0, 1, 0, 3, 'a', '~', '1'}, "short name"},
  };
  for (const auto& c : cases) {
    const Expected<LauncherSettings> parsed = with(c.bytes);
    ASSERT_FALSE(parsed) << c.says;
    EXPECT_NE(parsed.error().message.find(c.says), std::string::npos) << parsed.error().message;
  }
}

LauncherSettings launching(std::string working_dir, std::vector<std::string> args,
                           std::vector<LaunchVariable> env, bool fast_start = false) {
  LauncherSettings settings = named("App", fast_start);
  settings.working_dir = std::move(working_dir);
  settings.args = std::move(args);
  settings.env = std::move(env);
  return settings;
}

TEST(LauncherSettings, LaunchSettingsTakeVersionThreeAndRoundTrip) {
  EXPECT_EQ(settings_bytes(launching("", {"-x"}, {})),
            (std::vector<unsigned char>{'V', 'S', 'E', 'T', 0, 3, 0, 3, 'A', 'p', 'p', 0, 0, 0, 0,  // no flag
                                        0, 0,                                                   // no folder
                                        0, 1, 0, 2, '-', 'x',                                   // one argument
                                        0, 0}));                                                // no variable
  for (const LauncherSettings& settings :
       {launching("{install_dir}\\bin", {}, {}), launching("", {}, {{"MODE", "portable"}}, true),
        launching("{launcher_dir}", {"", "a b", "{env:HOME}"}, {{"PATH", "{install_dir};{env:PATH}"}, {"E", ""}})}) {
    std::vector<unsigned char> bytes = settings_bytes(settings);
    EXPECT_EQ(bytes[5], 3);
    bytes.resize(bytes.size() + 64, 0);
    const Expected<LauncherSettings> parsed = parse_settings(bytes);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->fast_start, settings.fast_start);
    EXPECT_EQ(parsed->working_dir, settings.working_dir);
    EXPECT_EQ(parsed->args, settings.args);
    EXPECT_EQ(parsed->env, settings.env);
    EXPECT_TRUE(check_launch_settings(*parsed));
  }
}

TEST(LauncherSettings, TemplatesAndVariableNames) {
  for (const char* good : {"", "plain", "{install_dir}", "{app_dir}\\x", "{launcher_dir}", "{env:PATH}",
                           "{env:ProgramFiles(x86)}", "{{", "}}", "{{}}", "a{{b}}c{install_dir}"}) {
    EXPECT_TRUE(check_template(good)) << good;
  }
  const struct {
    const char* text;
    const char* says;
  } refused[] = {
      {"{", "lone \"{\""},
      {"a}", "lone \"}\""},
      {"{}", "holds {}"},
      {"{INSTALL_DIR}", "holds {INSTALL_DIR}"},
      {"{home}", "only {install_dir}"},
      {"{env:}", "holds {env:}"},
      {"{env:A B}", "holds {env:A B}"},
      {"{env:VANTORIA_APPNAME}", "holds {env:VANTORIA_APPNAME}"},
      {"{{{", "lone \"{\""},
      {"{install_dir", "lone \"{\""},
  };
  for (const auto& c : refused) {
    const Expected<void> checked = check_template(c.text);
    ASSERT_FALSE(checked) << c.text;
    EXPECT_NE(checked.error().message.find(c.says), std::string::npos) << checked.error().message;
  }
  for (const char* good : {"PATH", "a", "_X1", "ProgramFiles(x86)", "VANTORIA_APPNAME2"}) {
    EXPECT_TRUE(check_variable_name(good)) << good;
  }
  for (const char* bad : {"", "A=B", "=C:", "A B", "TAB\t", "{X}", "caf\xC3\xA9", "VANTORIA_APPNAME",
                          "vantoria_appname"}) {
    EXPECT_FALSE(check_variable_name(bad)) << bad;
  }
}

TEST(LauncherSettings, WorkingFolders) {
  const struct {
    const char* text;
    const char* below;
  } good[] = {
      {"{install_dir}", ""},
      {"{app_dir}", ""},
      {"{launcher_dir}", ""},
      {"{install_dir}\\bin", "bin"},
      {"{app_dir}/data/Sub Folder", "data\\Sub Folder"},
      {"{launcher_dir}\\beside", ""},
  };
  for (const auto& c : good) {
    std::string below = "unset";
    const Expected<void> checked = check_working_dir(c.text, &below);
    ASSERT_TRUE(checked) << c.text << ": " << checked.error().message;
    EXPECT_EQ(below, c.below) << c.text;
  }
  const struct {
    const char* text;
    const char* says;
  } refused[] = {
      {"", "does not begin"},
      {"C:\\app", "does not begin"},
      {"bin", "does not begin"},
      {"{env:HOME}", "does not begin"},
      {"{install_dir}bin", "does not go on"},
      {"{install_dir}\\", "empty component"},
      {"{install_dir}\\a\\\\b", "empty component"},
      {"{install_dir}\\..", "dots only"},
      {"{install_dir}\\a\\.\\b", "dots only"},
      {"{install_dir}\\a:b", "data stream"},
      {"{install_dir}\\{app_dir}", "brace"},
      {"{install_dir}\\nul", "device"},
  };
  for (const auto& c : refused) {
    const Expected<void> checked = check_working_dir(c.text);
    ASSERT_FALSE(checked) << c.text;
    EXPECT_NE(checked.error().message.find(c.says), std::string::npos) << c.text << ": " << checked.error().message;
  }
  // Together, what the launch settings hold is bounded.
  EXPECT_FALSE(check_launch_settings(launching("", {std::string(40000, 'a')}, {})));
  EXPECT_FALSE(check_launch_settings(launching("", {}, {{"A=", "x"}})));
}

}  // namespace
