// The config file: its keys as the options they stand for, the command line over it, and
// faults that name the key and its line.
#include "pack/pack_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pack/pack_command_line.h"

using namespace pack;

namespace {

// A table like the packer's, with repeatable options of both kinds.
const std::vector<ConfigOption> options = {
    {"output", true}, {"quality", true}, {"install-name", true}, {"console", false},
    {"icon", true},   {"arg", true, true}, {"env", true, true},
};

std::string described(const ConfigSetting& s) {
  return s.name + (s.on ? "" : "!") + "=" + s.value + "@" + std::to_string(s.line);
}

TEST(PackConfig, KeysBecomeOptionsWithBuildPathsBelowTheFilesFolder) {
  const char* text =
      "source = 'app'\n"
      "target = 'bin/MyApp.exe'\n"
      "output = 'out/MyApp.exe'\n"
      "icon = '/abs/app.ico'\n"
      "quality = 5\n"
      "install-name = 'MyApp'\n"
      "console = false\n"
      "arg = ['--portable', '-v']\n"
      "env = { MODE = 'portable', PATH = '{install_dir}\\bin' }\n";
  const auto config = read_pack_config(text, "ci/app.toml", "ci", options);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->source, "ci/app");
  EXPECT_EQ(config->target, "bin/MyApp.exe");  // relative to the source, not to the file
  std::vector<std::string> got;
  for (const ConfigSetting& s : config->settings) got.push_back(described(s));
  const std::vector<std::string> expected = {
      "arg=--portable@8", "arg=-v@8",      "console!=@7",           "env=MODE=portable@9",
      "env=PATH={install_dir}\\bin@9",     "icon=/abs/app.ico@4",   "install-name=MyApp@6",
      "output=ci/out/MyApp.exe@3",         "quality=5@5",
  };
  EXPECT_EQ(got, expected);
}

TEST(PackConfig, FaultsNameTheKeyAndItsLine) {
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"quality = 5\nwindw = 20\n", "f.toml:2: unknown key 'windw'"},
      {"\n\nconsole = 'yes'\n", "f.toml:3: 'console' must be true or false, not a string"},
      {"quality = 5.5\n", "f.toml:1: 'quality' must be a string or a whole number, not a fraction"},
      {"install-name = ['a']\n", "f.toml:1: 'install-name' must be a string or a whole number, not an array"},
      {"arg = 'x'\n", "f.toml:1: 'arg' must be an array or a table, not a string"},
      {"arg = [\n  'a',\n  true,\n]\n", "f.toml:3: 'arg' must hold strings, not a boolean"},
      {"env = { A = 'x', B = 1.5 }\n", "f.toml:1: 'env.B' must be a string, not a fraction"},
      {"source = 3\n", "f.toml:1: 'source' must be a string, not a whole number"},
      {"list = 'x.exe'\n", "f.toml:1: unknown key 'list'"},
  };
  for (const auto& [text, message] : faults) {
    const auto config = read_pack_config(text, "f.toml", "", options);
    ASSERT_FALSE(config) << text;
    EXPECT_EQ(config.error().message, message);
  }
  // A syntax fault is the library's, at its line.
  const auto broken = read_pack_config("quality = 5\nconsole = \n", "f.toml", "", options);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("f.toml:2: ")) << broken.error().message;
}

TEST(PackConfig, ListsOnTheCommandLineReplaceOrMergeByName) {
  struct Case {
    bool by_name;
    const char* file_value;
    std::vector<std::string> typed;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {false, "--portable", {}, false},
      {false, "--portable", {"-v"}, true},
      {true, "MODE=portable", {}, false},
      {true, "MODE=portable", {"LEVEL=2"}, false},
      {true, "MODE=portable", {"LEVEL=2", "MODE=installed"}, true},
      {true, "MODE=portable", {"MODEL=x", "MOD=y"}, false},
      {true, "MODE=a=b", {"MODE="}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replaced_by_command_line(c.by_name, c.file_value, c.typed), c.replaced)
        << c.file_value << " against " << c.typed.size() << " values";
  }
}

// The packer's own command line over a file: the file's options first, the command line's win.
struct Files {
  std::map<std::string, std::string> texts;
  ConfigReader reader() const {
    return [this](const std::filesystem::path& path) -> payload::Expected<std::optional<std::string>> {
      const auto found = texts.find(path.generic_string());
      if (found == texts.end()) return std::optional<std::string>();
      return std::optional<std::string>(found->second);
    };
  }
};

TEST(PackConfig, CommandLineWinsOverTheFile) {
  const Files files{{{"ci/app.toml",
                      "source = 'app'\ntarget = 'a.exe'\noutput = 'out.exe'\nquality = 3\nconsole = true\n"
                      "fast-start = true\ninstall-name = 'Filed'\n"},
                     {"vantoria.toml", "source = 'here'\ntarget = 'h.exe'\noutput = 'h-out.exe'\n"}}};
  const ParsedCommandLine plain = parse_pack_command_line({"--config", "ci/app.toml"}, files.reader());
  ASSERT_EQ(plain.error, "");
  EXPECT_EQ(plain.options.app_dir, "ci/app");
  EXPECT_EQ(plain.options.launch_target, "a.exe");
  EXPECT_EQ(plain.options.output, "ci/out.exe");
  EXPECT_EQ(plain.options.quality, 3);
  EXPECT_TRUE(plain.options.console);
  EXPECT_TRUE(plain.options.fast_start);
  EXPECT_EQ(plain.options.install_name, "Filed");

  const ParsedCommandLine over = parse_pack_command_line(
      {"--no-console", "--quality=7", "--config=ci/app.toml", "src", "b.exe", "-o", "mine.exe", "--install-name",
       "Mine"},
      files.reader());
  ASSERT_EQ(over.error, "");
  EXPECT_EQ(over.options.app_dir, "src");
  EXPECT_EQ(over.options.launch_target, "b.exe");
  EXPECT_EQ(over.options.output, "mine.exe");
  EXPECT_EQ(over.options.quality, 7);
  EXPECT_FALSE(over.options.console);
  EXPECT_TRUE(over.options.fast_start);
  EXPECT_EQ(over.options.install_name, "Mine");

  // No operands: vantoria.toml in the working folder, its paths as they are.
  const ParsedCommandLine found = parse_pack_command_line({"-q"}, files.reader());
  ASSERT_EQ(found.error, "");
  EXPECT_EQ(found.options.app_dir, "here");
  EXPECT_EQ(found.options.output, "h-out.exe");
  EXPECT_TRUE(found.options.quiet);
  // ... but not for another command, nor when there is none.
  EXPECT_EQ(parse_pack_command_line({"--list", "x.exe"}, files.reader()).error, "");
  EXPECT_EQ(parse_pack_command_line({"-o", "x.exe"}, Files{}.reader()).error,
            "APP_DIR and LAUNCH_TARGET are both needed");
}

TEST(PackConfig, CommandLineFaultsOfTheFile) {
  const Files files{{{"bad.toml", "source = 'app'\ntarget = 'a.exe'\noutput = 'o.exe'\n\nquality = 12\n"},
                     {"half.toml", "source = 'app'\noutput = 'o.exe'\n"},
                     {"name.toml", "install-name = 'a/b'\n"},
                     {"empty.toml", "# nothing yet\n"}}};
  const std::vector<std::pair<std::vector<std::string>, std::string>> faults = {
      {{"--config=bad.toml"}, "bad.toml:5: --quality must be a whole number from 0 to 11, not '12'"},
      {{"--config=half.toml"}, "half.toml: 'target' is missing: the file needs both"},
      {{"--config=name.toml", "-o", "o.exe"}, "name.toml:1: "},  // the key's fault before the operands'
      {{"--config=empty.toml", "-o", "o.exe"}, "empty.toml: 'source' and 'target' are missing"},
      {{"--config=missing.toml"}, "cannot read the config file missing.toml: no such file"},
      {{"--config="}, "--config needs a file name"},
      {{"--config=name.toml", "app", "a.exe", "-o", "o.exe"}, "name.toml:1: "},
  };
  for (const auto& [args, message] : faults) {
    const std::string error = parse_pack_command_line(args, files.reader()).error;
    EXPECT_TRUE(error.starts_with(message)) << args[0] << ": " << error;
  }
}

}  // namespace
