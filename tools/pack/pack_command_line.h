// The packer's command line: one table of options, read with getopt_long.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack/resource_section.h"
#include "payload/launcher_settings.h"

namespace pack {
enum class PackCommand { pack, embed, list, verify, extract, help, version, option_table };

struct PackOptions {
  PackCommand command = PackCommand::pack;
  std::filesystem::path app_dir;
  std::string launch_target;
  std::filesystem::path output;
  std::filesystem::path image;        // for embed, list, verify and extract
  std::filesystem::path extract_dir;  // for extract
  bool image_only = false;            // write a bare payload image, not a launcher
  int quality = 9;
  int window = 22;
  unsigned jobs = 0;  // 0: one per core
  bool quiet = false;
  bool json = false;  // --list as one JSON document
  // When and for how long each file was compressed, for the packer's benchmark.
  std::filesystem::path timings;
  // The launcher's own icon and file properties, on request.
  std::filesystem::path icon;
  std::filesystem::path version_from;
  VersionFields version;
  // How the launcher behaves: its install folder's name (checked), and the console subsystem.
  std::optional<std::string> install_name;
  bool console = false;
  bool fast_start = false;  // trust the record of the last start for unchanged files
  bool progress_window = false;  // a window while a long bringing up to date runs (windowed only)
  bool side_by_side = false;  // each version in a folder of its own below the install folder
  // How the launcher starts the program: templates, checked as they are read.
  std::string working_dir;
  std::vector<std::string> args;
  std::vector<payload::LaunchVariable> env;  // one of each name, a later --env replacing
  // The install name, subsystem, icon and file properties not given, taken from the target.
  bool from_target = false;

  bool custom_resources() const { return !icon.empty() || !version_from.empty() || version.any(); }
};

struct ParsedCommandLine {
  PackOptions options;
  std::string error;  // empty when the command line is usable
};

// Reads a config file: its text, nothing when there is no such file, or why it cannot be read.
using ConfigReader = std::function<Expected<std::optional<std::string>>(const std::filesystem::path&)>;

// Reads the arguments after the program's name. "--opt=value" and "--opt value" are the
// same; "--" ends the options. --help, --version and --option-table win over everything else.
// The options of a config file (--config FILE, or vantoria.toml in the working folder when no
// operands and no other command are given) come first, so that the command line's win; its
// faults name the file and the line. Without `read_config`, no file is read.
ParsedCommandLine parse_pack_command_line(const std::vector<std::string>& args,
                                          const ConfigReader& read_config = {});

// Why --progress-window and --console are refused together.
extern const char* const progress_window_console_refusal;

// The usage text printed by --help, and after a command-line error.
extern const char* const pack_usage_text;

// What --option-table prints, for scripts that pass the packer's options on: one line per
// option ("--quality=", "--quiet", "-o=", "-q"), '=' marking one that takes a value. It is
// read from the table the command line is parsed with, so it cannot drift from it.
std::string pack_option_table();

}  // namespace pack
