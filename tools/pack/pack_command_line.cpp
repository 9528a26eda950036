#include "pack/pack_command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "pack/pack_names.h"
#include "payload/launcher_settings.h"

namespace pack {
const char* const pack_usage_text =
    "usage: vantoria-pack [OPTIONS] APP_DIR LAUNCH_TARGET -o OUT.exe\n"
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
    "      --from-target    what is not given from the launch target: the install name from\n"
    "                       its file name (bin\\MyApp.exe: MyApp), --console for a console\n"
    "                       program, its icon and its version resource\n"
    "      --fast-start     pass over a file the record of the last start shows unchanged\n"
    "                       (same ID, size and times) without reading it; a file changed\n"
    "                       with its size and both times put back is then not repaired\n"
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
  opt_from_target,
  opt_timings,
  opt_option_table
};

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
    {"from-target",       no_argument,       nullptr, opt_from_target},
    {"timings",           required_argument, nullptr, opt_timings},
    {"option-table",      no_argument,       nullptr, opt_option_table},
    {nullptr,   0,                 nullptr, 0},
};
// clang-format on

// The leading ':' gives a missing value its own result. Options and operands may be mixed,
// as users of tar and cmake expect.
constexpr const char* short_options = ":o:qh";

// The command that a command option selects.
PackCommand command_of(int option) {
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
  for (const option& o : long_options) {
    if (o.name && o.val == value) return std::string("--") + o.name;
  }
  return "?";
}

// The option an error is about, as the user typed it.
std::string option_shown(int optopt_value, const char* argument) {
  if (optopt_value >= 256) return long_name(optopt_value);
  if (optopt_value > 0) return std::string("-") + static_cast<char>(optopt_value);
  std::string text = argument ? argument : "?";
  return text.substr(0, text.find('='));
}

// "unknown option --x", or, for an abbreviation that fits several, the ones it fits.
std::string unrecognised(const std::string& shown) {
  std::string fits;
  if (shown.starts_with("--") && shown.size() > 2) {
    for (const option& o : long_options) {
      if (o.name && std::string_view(o.name).starts_with(shown.substr(2))) {
        fits += fits.empty() ? " (could be --" : ", --";
        fits += o.name;
      }
    }
  }
  if (fits.find(',') != std::string::npos) return "ambiguous option " + shown + fits + ")";
  return "unknown option " + shown;
}

std::optional<int> number(const char* text, long low, long high) {
  char* end;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (!*text || *end || errno || value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::string pack_option_table() {
  std::string table;
  for (const option& o : long_options) {
    if (o.name) table += std::string("--") + o.name + (o.has_arg == required_argument ? "=\n" : "\n");
  }
  for (const char* c = short_options; *c; ++c) {
    if (*c == ':') continue;
    table += std::string("-") + *c + (c[1] == ':' ? "=\n" : "\n");
  }
  return table;
}

ParsedCommandLine parse_pack_command_line(const std::vector<std::string>& args) {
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
  const auto fail = [&](std::string text) {
    if (error.empty()) error = std::move(text);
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
    // An empty value would otherwise leave the file's name to be taken as an operand.
    if (!*optarg)
      fail(long_name(option) +
           (command == PackCommand::extract ? " needs a folder name" : " needs a file name"));
    if (o.command != PackCommand::pack) fail("--embed, --list, --verify and --extract cannot be combined");
    o.command = command;
    if (command == PackCommand::extract) {
      o.extract_dir = path_from_utf8(optarg);
    } else {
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

  optind = 0;  // a full restart of getopt's state
  opterr = 0;  // the messages are ours
  for (int c; (c = getopt_long(argc, argv.data(), short_options, long_options, nullptr)) != -1;) {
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
      case opt_quiet:
        o.quiet = true;
        break;
      case opt_list:
      case opt_verify:
      case opt_extract:
      case opt_embed:
        set_mode(c);
        break;
      case opt_image_only:
        o.image_only = true;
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
      case opt_console:
        o.console = true;
        break;
      case opt_json:
        o.json = true;
        break;
      case opt_fast_start:
        o.fast_start = true;
        break;
      case opt_from_target:
        o.from_target = true;
        break;
      case opt_timings:
        if (!*optarg) fail("--timings needs a file name");
        o.timings = path_from_utf8(optarg);
        break;
      case ':':
        fail("option " + option_shown(optopt, argv[optind - 1]) + " needs a value");
        break;
      default:
        if (optopt >= 256) {
          fail("option " + option_shown(optopt, nullptr) + " takes no value");
        } else {
          fail(unrecognised(option_shown(optopt, argv[optind - 1])));
        }
        break;
    }
  }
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
  const std::vector<std::string> operands(argv.begin() + optind, argv.end() - 1);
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
  if (error.empty() && !writes_launcher && (o.install_name || o.console || o.fast_start)) {
    fail(
        "--install-name, --console and --fast-start need a launcher to write (not --image-only, --list, "
        "--verify or --extract)");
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
