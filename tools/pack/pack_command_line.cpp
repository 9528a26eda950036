#include "pack_command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

const char* const pack_usage_text =
    "usage: vantoria-pack [OPTIONS] APP_DIR LAUNCH_TARGET -o OUT.exe\n"
    "       vantoria-pack --embed IMAGE -o OUT.exe\n"
    "       vantoria-pack --list FILE\n"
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
    "      --jobs=N         compressing threads (default: one per core)\n"
    "  -q, --quiet          no progress and no closing line\n"
    "      --list=FILE      print the digest, packed and unpacked size and name of every entry\n"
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
  opt_version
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
    {nullptr,   0,                 nullptr, 0},
};
// clang-format on

// The leading ':' gives a missing value its own result. Options and operands may be mixed,
// as users of tar and cmake expect.
constexpr const char* short_options = ":o:qh";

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

  bool help = false, version = false;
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
  const auto set_mode = [&](PackCommand command) {
    if (o.command != PackCommand::pack) fail("--embed, --list, --verify and --extract cannot be combined");
    o.command = command;
    if (command == PackCommand::extract) {
      o.extract_dir = optarg;
    } else {
      o.image = optarg;
    }
  };

  optind = 0;  // a full restart of getopt's state
  opterr = 0;  // the messages are ours
  for (int c; (c = getopt_long(argc, argv.data(), short_options, long_options, nullptr)) != -1;) {
    switch (c) {
      case 'o':
      case opt_output:
        o.output = optarg;
        break;
      case opt_quality:
        if (auto v = whole_number("--quality", 0, 11)) o.quality = *v;
        break;
      case opt_window:
        if (auto v = whole_number("--window", 10, 24)) o.window = *v;
        break;
      case opt_jobs:
        if (auto v = whole_number("--jobs", 1, 1024)) o.jobs = static_cast<unsigned>(*v);
        break;
      case 'q':
      case opt_quiet:
        o.quiet = true;
        break;
      case opt_list:
        set_mode(PackCommand::list);
        break;
      case opt_verify:
        set_mode(PackCommand::verify);
        break;
      case opt_extract:
        set_mode(PackCommand::extract);
        break;
      case opt_embed:
        set_mode(PackCommand::embed);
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
  const std::vector<std::string> operands(argv.begin() + optind, argv.end() - 1);
  if (error.empty()) {
    if (o.command == PackCommand::pack) {
      if (operands.size() != 2) {
        fail(operands.size() < 2 ? "APP_DIR and LAUNCH_TARGET are both needed"
                                 : "unexpected argument '" + operands[2] + "'");
      } else if (o.output.empty()) {
        fail("the file to write is missing: give it with -o OUT.exe");
      } else {
        o.app_dir = operands[0];
        o.launch_target = operands[1];
      }
    } else if (o.command == PackCommand::embed) {
      if (!operands.empty()) fail("unexpected argument '" + operands[0] + "'");
      if (o.output.empty()) fail("the file to write is missing: give it with -o OUT.exe");
    } else if (o.command == PackCommand::extract) {
      if (operands.size() != 1 || !o.output.empty())
        fail("--extract DIR takes only the launcher or image to read");
      if (operands.size() == 1) o.image = operands[0];
    } else if (!operands.empty() || !o.output.empty()) {
      fail(std::string(o.command == PackCommand::list ? "--list" : "--verify") +
           " takes only the launcher or image to read");
    }
    if (o.image_only && o.command != PackCommand::pack) fail("--image-only is for packing a folder");
  }
  result.error = error;
  return result;
}
