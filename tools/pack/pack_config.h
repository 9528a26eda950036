// The packer's config file: pack options as TOML keys, taken as command-line options.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payload/failure.h"

namespace pack {

// What the file may hold: a long option of the packer, and whether it takes a value.
struct ConfigOption {
  std::string_view name;
  bool takes_value;
  bool repeatable = false;  // given several times, as --arg is
};

// One option the file sets, as the command line would give it: "quality" with "3",
// "console" on or off, "arg" once per element, "env" once per "NAME=VALUE".
struct ConfigSetting {
  std::string name;
  std::string value;
  bool on = true;  // a flag's value; false stands for --no-NAME
  int line = 0;
};

struct PackConfig {
  std::vector<ConfigSetting> settings;  // in the file's order of keys
  std::optional<std::string> source;    // APP_DIR, with the file's folder put before it
  std::optional<std::string> target;    // LAUNCH_TARGET, relative to the source as ever
};

// The name the packer looks for in the working folder when it is given no operands.
inline constexpr std::string_view default_config_name = "vantoria.toml";

// Reads a config file's text. `shown` names the file in messages ("app.toml:3: ..."); the
// build machine's paths in it (source, output, icon, version-from, timings) are taken
// relative to `folder`. Every other key must be one of `options`, a flag given a boolean,
// a value option a string or a whole number, a repeatable one an array or a table.
payload::Expected<PackConfig> read_pack_config(std::string_view text, std::string_view shown,
                                               const std::filesystem::path& folder,
                                               std::span<const ConfigOption> options);

// Whether a file's value of a repeatable option gives way to the command line's values of
// it: any list on the command line replaces the file's whole; for an option merged by name
// ("NAME=VALUE"), only a value of the same NAME replaces the file's.
bool replaced_by_command_line(bool merged_by_name, std::string_view file_value,
                              std::span<const std::string> command_line_values);

}  // namespace pack
