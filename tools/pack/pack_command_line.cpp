#include "pack/pack_command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "pack/pack_config.h"
#include "pack/pack_names.h"
#include "payload/launcher_settings.h"
#include "payload/windows_names.h"

namespace pack {
const char* const progress_window_console_refusal =
    "--progress-window is for a windowed launcher: a console launcher has its console for what it says "
    "(leave out --console, or --progress-window)";

const char* const pack_usage_text =
    "usage: vantoria-pack [OPTIONS] APP_DIR LAUNCH_TARGET -o OUT.exe\n"
    "       vantoria-pack [OPTIONS] --config FILE\n"
    "       vantoria-pack --embed IMAGE -o OUT.exe\n"
    "       vantoria-pack --list FILE [--json]\n"
    "       vantoria-pack --verify FILE\n"
    "       vantoria-pack --extract DIR FILE\n"
    "\n"
    "Packs every file below APP_DIR into a launcher for 64-bit Windows; LAUNCH_TARGET is\n"
    "the program to start, relative to APP_DIR. FILE is a launcher or a bare payload image.\n"
    "\n"
    "  -o, --output=OUT     the launcher (or image) to write\n"
    "      --image-only     write a bare payload image instead of a launcher\n"
    "      --embed=IMAGE    write a launcher around an existing payload image, as it is\n"
    "      --quality=Q      Brotli quality, 0-11 (default 9)\n"
    "      --window=W       Brotli window bits, 10-24 (default 22)\n"
    "      --jobs=N         compressing threads (default: one per processor it may use)\n"
    "  -q, --quiet          no progress or closing line (notes are still printed)\n"
    "\n"
    "How the launcher behaves (by default a windowed program installing into\n"
    "%LOCALAPPDATA%\\vantoria):\n"
    "      --install-name=NAME  install into %LOCALAPPDATA%\\NAME, one folder name of at most\n"
    "                       100 characters\n"
    "      --console        a console program: the shell waits for it, it ends with the\n"
    "                       program's exit status and prints no progress lines unless\n"
    "                       VANTORIA_VERBOSE=1\n"
    "      --working-dir=DIR  start the program in DIR: {install_dir}, {app_dir} or\n"
    "                       {launcher_dir}, or a folder below one ({install_dir}\\bin)\n"
    "      --arg=ARG        an argument put before the user's (repeatable)\n"
    "      --env=NAME=VALUE a variable set for the program (repeatable)\n"
    "                       In these values {install_dir} is the folder the program runs\n"
    "                       from, {app_dir} the install folder (the same but with\n"
    "                       --side-by-side), {launcher_dir} the launcher's own,\n"
    "                       {env:NAME} the launcher's value of NAME; {{ and }} are braces\n"
    "      --from-target    what is not given from the launch target: the install name from\n"
    "                       its file name (bin\\MyApp.exe: MyApp), --console for a console\n"
    "                       program, its icon and its version resource\n"
    "      --fast-start     pass over a file the record of the last start shows unchanged\n"
    "                       (same ID, size and times) without reading it; a file changed\n"
    "                       with its size and both times put back is then not repaired\n"
    "      --progress-window  show a window with a progress bar when bringing the files up\n"
    "                       to date takes longer than half a second (not with --console)\n"
    "      --side-by-side   each version in a folder of its own below the install folder,\n"
    "                       so that an update never starts a mix of versions; older ones\n"
    "                       go once unused (needs --install-name or --from-target)\n"
    "\n"
    "The launcher's icon and file properties (by default its own icon and none):\n"
    "      --icon=FILE      the images of a .ico, a .png, or the first icon of a program\n"
    "      --file-version=1.2.3.4, --product-version=1.2.3.4\n"
    "      --product-name=TEXT, --company=TEXT, --description=TEXT, --copyright=TEXT,\n"
    "      --original-filename=TEXT\n"
    "                       a version resource (English, United States) with these values\n"
    "      --version-from=PROGRAM\n"
    "                       a copy of PROGRAM's version resource instead\n"
    "\n"
    "      --config=FILE    read these options from a TOML file, one key per long option, plus\n"
    "                       source, target and output; the command line's win (without\n"
    "                       operands, ./vantoria.toml is read); each flag has a --no- form\n"
    "\n"
    "      --list=FILE      print the digest, packed and unpacked size and name of every entry\n"
    "      --json           with --list: one JSON document (the shape: docs/list-json.md)\n"
    "      --verify=FILE    decode every entry and check its digest; status 1 on a fault\n"
    "      --extract=DIR    unpack every entry below DIR as the launcher would, running nothing\n"
    "  -h, --help           print this help and exit\n"
    "      --version        print the version and exit\n";

namespace {

// Long options get values above every character, so that a long option's fault is told
// apart from its short form's.
enum : int {
  opt_output = 256,
  opt_quality,
  opt_window,
  opt_jobs,
  opt_quiet,
  opt_list,
  opt_verify,
  opt_extract,
  opt_embed,
  opt_image_only,
  opt_help,
  opt_version,
  opt_icon,
  opt_file_version,
  opt_product_version,
  opt_product_name,
  opt_company,
  opt_description,
  opt_copyright,
  opt_original_filename,
  opt_version_from,
  opt_install_name,
  opt_console,
  opt_json,
  opt_fast_start,
  opt_side_by_side,
  opt_working_dir,
  opt_arg,
  opt_env,
  opt_from_target,
  opt_timings,
  opt_option_table,
  opt_config,
  opt_progress_window,
};

// A flag's --no- form: its value with this bit added.
constexpr int negated = 0x10000;

// clang-format off
constexpr option long_options[] = {
    {"output",  required_argument, nullptr, opt_output},
    {"quality", required_argument, nullptr, opt_quality},
    {"window",  required_argument, nullptr, opt_window},
    {"jobs",    required_argument, nullptr, opt_jobs},
    {"quiet",   no_argument,       nullptr, opt_quiet},
    {"list",    required_argument, nullptr, opt_list},
    {"verify",  required_argument, nullptr, opt_verify},
    {"extract", required_argument, nullptr, opt_extract},
    {"embed",   required_argument, nullptr, opt_embed},
    {"image-only", no_argument,    nullptr, opt_image_only},
    {"help",    no_argument,       nullptr, opt_help},
    {"version", no_argument,       nullptr, opt_version},
    {"icon",              required_argument, nullptr, opt_icon},
    {"file-version",      required_argument, nullptr, opt_file_version},
    {"product-version",   required_argument, nullptr, opt_product_version},
    {"product-name",      required_argument, nullptr, opt_product_name},
    {"company",           required_argument, nullptr, opt_company},
    {"description",       required_argument, nullptr, opt_description},
    {"copyright",         required_argument, nullptr, opt_copyright},
    {"original-filename", required_argument, nullptr, opt_original_filename},
    {"version-from",      required_argument, nullptr, opt_version_from},
    {"install-name",      required_argument, nullptr, opt_install_name},
    {"console",           no_argument,       nullptr, opt_console},
    {"json",              no_argument,       nullptr, opt_json},
    {"fast-start",        no_argument,       nullptr, opt_fast_start},
    {"side-by-side",      no_argument,       nullptr, opt_side_by_side},
    {"working-dir",       required_argument, nullptr, opt_working_dir},
    {"arg",               required_argument, nullptr, opt_arg},
    {"env",               required_argument, nullptr, opt_env},
    {"from-target",       no_argument,       nullptr, opt_from_target},
    {"timings",           required_argument, nullptr, opt_timings},
    {"option-table",      no_argument,       nullptr, opt_option_table},
    {"config",            required_argument, nullptr, opt_config},
    {"progress-window",   no_argument,       nullptr, opt_progress_window},
    {nullptr,   0,                 nullptr, 0},
};
// clang-format on

// The options that are switched on and off: each has a --no- form, so that a command line
// can turn off what a config file turns on, and takes true or false in the file.
constexpr std::pair<int, bool PackOptions::*> flag_fields[] = {
    {opt_quiet, &PackOptions::quiet},           {opt_image_only, &PackOptions::image_only},
    {opt_console, &PackOptions::console},       {opt_fast_start, &PackOptions::fast_start},
    {opt_json, &PackOptions::json},           {opt_from_target, &PackOptions::from_target},
    {opt_progress_window, &PackOptions::progress_window},
    {opt_side_by_side, &PackOptions::side_by_side},
};

// Options given several times. In a config file they take an array (or a table, as
// "NAME=VALUE" pairs); the command line's list replaces the file's, but for those merged by
// name, where the command line's value replaces the file's one of the same name.
constexpr std::string_view repeatable_options[] = {"arg", "env"};
constexpr std::string_view merged_by_name[] = {"env"};
// What a config file cannot hold: the other commands, and what only a command line does.
constexpr std::string_view command_line_only[] = {"list",    "verify",       "extract", "embed", "json",
                                                  "help",    "version",      "option-table", "config"};

template <typename List>
bool listed(const List& list, std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// The table getopt reads: the options above and the --no- form of each flag.
const std::vector<option>& getopt_table() {
  static const std::vector<option> table = [] {
    static std::vector<std::string> names;
    for (const auto& [value, field] : flag_fields) {
      for (const option& o : long_options) {
        if (o.name && o.val == value) names.push_back(std::string("no-") + o.name);
      }
    }
    std::vector<option> all(std::begin(long_options), std::end(long_options) - 1);
    for (std::size_t i = 0; i < names.size(); ++i)
      all.push_back({names[i].c_str(), no_argument, nullptr, flag_fields[i].first | negated});
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
  }();
  return table;
}

// The keys of a config file: every long option but the command line's own.
std::vector<ConfigOption> config_options() {
  std::vector<ConfigOption> keys;
  for (const option& o : long_options) {
    if (!o.name || listed(command_line_only, o.name)) continue;
    keys.push_back({o.name, o.has_arg == required_argument, listed(repeatable_options, o.name)});
  }
  return keys;
}

// The leading ':' gives a missing value its own result. Options and operands may be mixed,
// as users of tar and cmake expect.
constexpr const char* short_options = ":o:qh";

// The command that a command option selects.
PackCommand command_of(int option) {
  // A command option added to the parser needs a row here too, or it would be taken for pack.
  constexpr std::pair<int, PackCommand> commands[] = {{opt_list, PackCommand::list},
                                                      {opt_verify, PackCommand::verify},
                                                      {opt_extract, PackCommand::extract},
                                                      {opt_embed, PackCommand::embed}};
  for (const auto& [value, command] : commands) {
    if (value == option) return command;
  }
  return PackCommand::pack;
}

// The version resource's text field that a text option sets.
std::optional<std::string> VersionFields::*version_text(int option) {
  // Returning a pointer to member lets one case of the parser serve all five text options. The
  // default stands for --original-filename, so a new text option needs a case of its own or it
  // would overwrite that field.
  switch (option) {
    case opt_product_name:
      return &VersionFields::product_name;
    case opt_company:
      return &VersionFields::company;
    case opt_description:
      return &VersionFields::description;
    case opt_copyright:
      return &VersionFields::copyright;
    default:
      return &VersionFields::original_filename;
  }
}

std::string long_name(int value) {
  for (const option& o : getopt_table()) {
    if (o.name && o.val == value) return std::string("--") + o.name;
  }
  return "?";
}

// The option an error is about, as the user typed it.
std::string option_shown(int optopt_value, const char* argument) {
  // getopt leaves the option's value or character in optopt when it knows it, and 0 for an unknown
  // or ambiguous long option. Only then is the argument itself used, cut at the "=":
  // "--colour=red" is shown as "--colour". Without an "=", find gives npos and the whole text
  // stays.
  if (optopt_value >= 256) return long_name(optopt_value);
  if (optopt_value > 0) return std::string("-") + static_cast<char>(optopt_value);
  std::string text = argument ? argument : "?";
  return text.substr(0, text.find('='));
}

// "unknown option --x", or, for an abbreviation that fits several, the ones it fits.
std::string unrecognised(const std::string& shown) {
  std::string fits;
  if (shown.starts_with("--") && shown.size() > 2) {
    for (const option& o : getopt_table()) {
      if (o.name && std::string_view(o.name).starts_with(shown.substr(2))) {
        fits += fits.empty() ? " (could be --" : ", --";
        fits += o.name;
      }
    }
  }
  if (fits.find(',') != std::string::npos) return "ambiguous option " + shown + fits + ")";
  return "unknown option " + shown;
}

// Reads a decimal number that must fill the whole text and lie from low to high, both included.
// The callers' limits fit an int, so the cast at the end loses nothing.
std::optional<int> number(const char* text, long low, long high) {
  char* end;
  // strtol reports overflow only through errno and does not clear it on success, so a value left
  // from an earlier call would look like a fault.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // An empty text fails the first test, "12x" the second because end stops at the "x", and a
  // number too large for long the third. For --quality, 12 passes these and fails on the upper
  // limit of 11.
  if (!*text || *end || errno || value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::string pack_option_table() {
  std::string table;
  for (const option& o : getopt_table()) {
    if (o.name) table += std::string("--") + o.name + (o.has_arg == required_argument ? "=\n" : "\n");
  }
  for (const char* c = short_options; *c; ++c) {
    if (*c == ':') continue;
    table += std::string("-") + *c + (c[1] == ':' ? "=\n" : "\n");
  }
  return table;
}

ParsedCommandLine parse_pack_command_line(const std::vector<std::string>& args, const ConfigReader& read_config) {
  ParsedCommandLine result;
  PackOptions& o = result.options;
  // getopt_long may reorder its vector; it gets a private copy.
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back("vantoria-pack");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  bool help = false, version = false, option_table = false;
  bool compression_option = false;  // --quality, --window or --jobs given
  std::string error;
  // The option being taken, and where a config file gave it.
  const char* optarg = nullptr;
  bool value_own_word = false;  // the value was a word of its own on the command line
  std::string config_shown;
  int config_line = 0;
  const auto fail = [&](std::string text) {
    if (!error.empty()) return;
    error = config_line ? config_shown + ":" + std::to_string(config_line) + ": " + text : std::move(text);
  };
  const auto whole_number = [&](const char* name, long low, long high) -> std::optional<int> {
    auto value = number(optarg, low, high);
    if (!value) {
      fail(std::string(name) + " must be a whole number from " + std::to_string(low) + " to " +
           std::to_string(high) + ", not '" + optarg + "'");
    }
    return value;
  };
  const auto set_mode = [&](int option) {
    const PackCommand command = command_of(option);
    // "--list --json FILE" as users type it: the flag is not the file's name, which follows
    // as an operand. A file named so is given as --list=--json or ./--json (a value given
    // after '=' lies inside the option's own word).
    const bool file_follows =
        option == opt_list && value_own_word && std::string_view(optarg) == "--json";
    if (file_follows) o.json = true;
    // An empty value would otherwise leave the file's name to be taken as an operand.
    if (!*optarg)
      fail(long_name(option) +
           (command == PackCommand::extract ? " needs a folder name" : " needs a file name"));
    if (o.command != PackCommand::pack) fail("--embed, --list, --verify and --extract cannot be combined");
    o.command = command;
    if (command == PackCommand::extract) {
      o.extract_dir = path_from_utf8(optarg);
    } else if (!file_follows) {
      o.image = path_from_utf8(optarg);
    }
  };

  // A version number is checked here, so that a typing error is told before any work.
  const auto version_number = [&](const char* name, std::optional<std::string>& field) {
    field = optarg;
    if (const Expected<std::uint64_t> parsed = parse_version_number(optarg); !parsed) {
      fail(std::string(name) + ": " + parsed.error().message);
    }
  };

  // The options as given, in order: a config file's first, so that the command line's win.
  struct Given {
    int option;
    std::string value;
    int line = 0;  // in the config file; 0 on the command line
    bool own_word = false;  // a value given as the word after its option, not after '='
  };
  std::vector<Given> given;
  std::optional<std::string> config_file;
  std::string missing_operand;  // of a config file, told after its options' faults
  optind = 0;  // a full restart of getopt's state
  opterr = 0;  // the messages are ours
  for (int c; (c = getopt_long(argc, argv.data(), short_options, getopt_table().data(), nullptr)) != -1;) {
    if (c == ':') {
      fail("option " + option_shown(optopt, argv[optind - 1]) + " needs a value");
    } else if (c == '?') {
      if (optopt >= 256) {
        fail("option " + option_shown(optopt, nullptr) + " takes no value");
      } else {
        fail(unrecognised(option_shown(optopt, argv[optind - 1])));
      }
    } else if (c == opt_config) {
      if (!*::optarg) fail("--config needs a file name");
      config_file = ::optarg;
    } else {
      given.push_back({c, ::optarg ? ::optarg : "", 0, ::optarg && ::optarg == argv[optind - 1]});
    }
  }
  std::vector<std::string> operands(argv.begin() + optind, argv.end() - 1);

  // With no operands and no other command, a vantoria.toml in the working folder is read.
  const auto has = [&](int option) {
    return std::any_of(given.begin(), given.end(), [&](const Given& g) { return g.option == option; });
  };
  const bool other_command = has(opt_list) || has(opt_verify) || has(opt_extract) || has(opt_embed) ||
                             has(opt_help) || has('h') || has(opt_version) || has(opt_option_table);
  const bool default_config = !config_file && operands.empty() && !other_command && read_config;
  if (error.empty() && (config_file || default_config)) {
    const std::filesystem::path path = path_from_utf8(config_file ? *config_file : default_config_name);
    config_shown = config_file ? *config_file : std::string(default_config_name);
    const Expected<std::optional<std::string>> text = read_config ? read_config(path) : std::optional<std::string>();
    if (!text) {
      fail(text.error().message);
    } else if (!*text && config_file) {
      fail("cannot read the config file " + shown(path) + ": no such file");
    } else if (*text) {
      const std::vector<ConfigOption> keys = config_options();
      const Expected<PackConfig> config = read_pack_config(**text, config_shown, path.parent_path(), keys);
      if (!config) {
        fail(config.error().message);
      } else {
        std::vector<Given> from_file;
        for (const ConfigSetting& setting : config->settings) {
          const auto entry = std::find_if(getopt_table().begin(), getopt_table().end(), [&](const option& o) {
            return o.name && o.name == setting.name;
          });
          const int option = entry->val | (setting.on ? 0 : negated);
          // A list on the command line replaces the file's; one merged by name keeps the
          // file's values whose names the command line does not give.
          std::vector<std::string> typed;
          for (const Given& g : given) {
            if (g.option == option) typed.push_back(g.value);
          }
          if (!listed(repeatable_options, setting.name) ||
              !replaced_by_command_line(listed(merged_by_name, setting.name), setting.value, typed))
            from_file.push_back({option, setting.value, setting.line});
        }
        given.insert(given.begin(), from_file.begin(), from_file.end());
        if (operands.empty() && config->source && config->target) {
          operands = {*config->source, *config->target};
        } else if (operands.empty() && !other_command) {
          missing_operand = config_shown + ": " +
                            (config->source   ? "'target' is missing"
                             : config->target ? "'source' is missing"
                                              : "'source' and 'target' are missing") +
                            ": the file needs both, or the command line APP_DIR and LAUNCH_TARGET";
        }
      }
    }
  }

  for (const Given& g : given) {
    int c = g.option;
    optarg = g.value.c_str();
    value_own_word = g.own_word;
    config_line = g.line;
    if (const auto* flag = std::find_if(std::begin(flag_fields), std::end(flag_fields),
                                        [&](const auto& f) { return f.first == (c & ~negated); });
        flag != std::end(flag_fields)) {
      o.*(flag->second) = !(c & negated);
      continue;
    }
    switch (c) {
      case 'o':
      case opt_output:
        o.output = path_from_utf8(optarg);
        break;
      case opt_quality:
        compression_option = true;
        if (auto v = whole_number("--quality", 0, 11)) o.quality = *v;
        break;
      case opt_window:
        compression_option = true;
        if (auto v = whole_number("--window", 10, 24)) o.window = *v;
        break;
      case opt_jobs:
        compression_option = true;
        if (auto v = whole_number("--jobs", 1, 1024)) o.jobs = static_cast<unsigned>(*v);
        break;
      case 'q':
        o.quiet = true;
        break;
      case opt_list:
      case opt_verify:
      case opt_extract:
      case opt_embed:
        set_mode(c);
        break;
      case 'h':
      case opt_help:
        help = true;
        break;
      case opt_version:
        version = true;
        break;
      case opt_option_table:
        option_table = true;
        break;
      case opt_icon:
        if (!*optarg) fail("--icon needs a file name");
        o.icon = path_from_utf8(optarg);
        break;
      case opt_file_version:
        version_number("--file-version", o.version.file_version);
        break;
      case opt_product_version:
        version_number("--product-version", o.version.product_version);
        break;
      case opt_product_name:
      case opt_company:
      case opt_description:
      case opt_copyright:
      case opt_original_filename:
        o.version.*version_text(c) = optarg;
        break;
      case opt_version_from:
        if (!*optarg) fail("--version-from needs a file name");
        o.version_from = path_from_utf8(optarg);
        break;
      case opt_install_name:
        if (const Expected<void> checked = check_install_name(optarg); !checked) {
          fail(checked.error().message);
        }
        o.install_name = optarg;
        break;
      case opt_working_dir:
        if (const Expected<void> checked = check_working_dir(optarg); !checked) {
          fail("--working-dir: " + checked.error().message);
        }
        o.working_dir = optarg;
        break;
      case opt_arg:
        if (const Expected<void> checked = check_template(optarg); !checked) {
          fail("--arg: " + checked.error().message);
        }
        o.args.emplace_back(optarg);
        break;
      case opt_env: {
        const std::string_view given(optarg);
        const std::size_t equals = given.find('=');
        if (equals == std::string_view::npos) {
          fail("--env takes NAME=VALUE, not '" + std::string(given) + "'");
          break;
        }
        LaunchVariable variable{std::string(given.substr(0, equals)), std::string(given.substr(equals + 1))};
        if (Expected<void> checked = check_variable_name(variable.name); !checked) {
          fail("--env: " + checked.error().message);
        } else if (checked = check_template(variable.value); !checked) {
          fail("--env: " + checked.error().message);
        }
        std::erase_if(o.env, [&variable](const LaunchVariable& earlier) {
          return earlier.name.size() == variable.name.size() && windows_reads_as(earlier.name, variable.name);
        });
        o.env.push_back(std::move(variable));
        break;
      }
      case opt_timings:
        if (!*optarg) fail("--timings needs a file name");
        o.timings = path_from_utf8(optarg);
        break;
      default:
        break;
    }
  }
  config_line = 0;
  if (!missing_operand.empty()) fail(missing_operand);
  if (help) {
    o.command = PackCommand::help;
    return result;
  }
  if (version) {
    o.command = PackCommand::version;
    return result;
  }
  if (option_table) {
    o.command = PackCommand::option_table;
    return result;
  }
  if (error.empty() && !o.version_from.empty() && o.version.any()) {
    fail(
        "--version-from copies a whole version resource and cannot be combined with the options that write "
        "one");
  }
  const bool writes_launcher =
      (o.command == PackCommand::pack && !o.image_only) || o.command == PackCommand::embed;
  if (error.empty() && !writes_launcher && o.custom_resources()) {
    fail(
        "--icon and the version options need a launcher to write (not --image-only, --list, --verify or "
        "--extract)");
  }
  if (error.empty() && !writes_launcher && (o.install_name || o.console || o.fast_start || o.side_by_side)) {
    fail(
        "--install-name, --console, --fast-start and --side-by-side need a launcher to write (not "
        "--image-only, --list, --verify or --extract)");
  }
  // In the shared folder, other applications' launchers would take the version folders for
  // their own versions' and remove them.
  if (error.empty() && o.side_by_side && !o.from_target &&
      (!o.install_name || is_default_install_folder(*o.install_name))) {
    fail(
        "--side-by-side needs a folder of the application's own: give it with --install-name=NAME (or "
        "--from-target), not the shared " +
        std::string(default_install_name));
  }
  if (error.empty() && !writes_launcher && o.progress_window)
    fail("--progress-window needs a launcher to write (not --image-only, --list, --verify or --extract)");
  if (error.empty() && o.progress_window && o.console) fail(progress_window_console_refusal);
  if (error.empty() && !writes_launcher && (!o.working_dir.empty() || !o.args.empty() || !o.env.empty())) {
    fail(
        "--working-dir, --arg and --env need a launcher to write (not --image-only, --list, --verify or "
        "--extract)");
  }
  if (error.empty()) {
    LauncherSettings launch;
    launch.working_dir = o.working_dir;
    launch.args = o.args;
    launch.env = o.env;
    if (const Expected<void> checked = check_launch_settings(launch); !checked) fail(checked.error().message);
  }
  if (error.empty() && o.from_target && (o.command != PackCommand::pack || o.image_only)) {
    fail(
        "--from-target takes its values from the launch target of a folder packed into a launcher (not "
        "--image-only, --embed, --list, --verify or --extract)");
  }
  if (error.empty() && o.json && o.command != PackCommand::list) fail("--json is for --list only");
  if (error.empty() && compression_option && o.command == PackCommand::embed) {
    fail("--quality, --window and --jobs have no effect with --embed, which takes the image as it is");
  }
  if (error.empty()) {
    if (o.command == PackCommand::pack) {
      if (operands.size() != 2) {
        fail(operands.size() < 2 ? "APP_DIR and LAUNCH_TARGET are both needed"
                                 : "unexpected argument '" + operands[2] + "'");
      } else if (o.output.empty()) {
        fail("the file to write is missing: give it with -o OUT.exe");
      } else {
        o.app_dir = path_from_utf8(operands[0]);
        o.launch_target = operands[1];
      }
    } else if (o.command == PackCommand::embed) {
      if (!operands.empty()) fail("unexpected argument '" + operands[0] + "'");
      if (o.output.empty()) fail("the file to write is missing: give it with -o OUT.exe");
    } else if (o.command == PackCommand::extract) {
      if (operands.size() != 1 || !o.output.empty())
        fail("--extract DIR takes only the launcher or image to read");
      if (operands.size() == 1) o.image = path_from_utf8(operands[0]);
    } else if (o.image.empty()) {  // "--list --json FILE"
      if (operands.size() != 1 || !o.output.empty()) fail("--list takes one launcher or image to read");
      if (operands.size() == 1) o.image = path_from_utf8(operands[0]);
    } else if (!operands.empty() || !o.output.empty()) {
      fail(std::string(o.command == PackCommand::list ? "--list" : "--verify") +
           " takes only the launcher or image to read");
    }
    if (o.image_only && o.command != PackCommand::pack) fail("--image-only is for packing a folder");
    if (!o.timings.empty() && o.command != PackCommand::pack) fail("--timings is for packing a folder");
  }
  result.error = error;
  return result;
}

}  // namespace pack
