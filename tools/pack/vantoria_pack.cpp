// vantoria-pack: packs a folder into a launcher (or a bare payload image), wraps an
// existing image into a launcher, and lists, checks or unpacks either.
//
//   vantoria-pack APP_DIR LAUNCH_TARGET -o OUT.exe [--image-only] [--quality Q] [--window W] [--jobs N]
//   vantoria-pack --embed IMAGE -o OUT.exe
//   vantoria-pack --list FILE [--json] | --verify FILE | --extract DIR FILE
//
// Its command line is read in pack_command_line.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "pack/file_io.h"
#include "pack/image_contents.h"
#include "pack/launcher_stub.h"
#include "pack/pack_command.h"
#include "pack/pack_command_line.h"
#include "pack/pack_names.h"
#include "pack/process.h"

using namespace payload;
using namespace pack;

namespace {

// What was printed must have reached standard output: a full disk or /dev/full is a
// failure, not a success. A reader that went away (`| head`) has what it wanted, and the
// run ends quietly, as it does when SIGPIPE ends it.
int after_standard_output(int status) {
  // A write that failed midway left its errno, and the C library keeps no other record of it.
  const int earlier = errno;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout)) return status;
  const std::string fault = standard_output_fault(flushed ? earlier : errno);
  if (!fault.empty())
    std::fprintf(stderr, "vantoria-pack: cannot write standard output: %s\n", fault.c_str());
  return 1;
}

// A failure is printed here, and nowhere else; a command that failed says with which status.
int status_of(const CommandOutcome& outcome) {
  if (outcome) return 0;
  std::fprintf(stderr, "vantoria-pack: %s\n", outcome.error().failure.message.c_str());
  return outcome.error().status;
}

// What a reading command found, printed: its messages, then its failure or its output. A
// failure ends with status 1, as does a fault found.
int status_of(const Findings& found, [[maybe_unused]] bool binary_output = false) {
  for (const std::string& message : found.messages)
    std::fprintf(stderr, "vantoria-pack: %s\n", message.c_str());
  if (found.failure) return status_of(CommandOutcome(*found.failure));
#ifdef _WIN32
  if (binary_output) {
    // The document's lines end in LF on every system, as on Linux.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
  }
#endif
  std::fputs(found.output.c_str(), stdout);
  return found.faults ? 1 : 0;
}

int run(const PackOptions& options) {
  try {
    switch (options.command) {
      case PackCommand::help:
        std::fputs(pack_usage_text, stdout);
        return 0;
      case PackCommand::version:
        std::printf("vantoria-pack %s\n", VANTORIA_VERSION);
        return 0;
      case PackCommand::option_table:
        std::fputs(pack_option_table().c_str(), stdout);
        return 0;
      case PackCommand::list:
        return status_of(list(utf8_of(options.image), options.json), options.json);
      case PackCommand::verify:
        return status_of(verify(utf8_of(options.image)));
      case PackCommand::extract:
        return status_of(extract(options.extract_dir, utf8_of(options.image), options.quiet));
      case PackCommand::embed:
        return status_of(embed(options, launcher_stub()));
      case PackCommand::pack:
        return status_of(pack::pack(options, launcher_stub()));
    }
    return 2;
  } catch (const std::bad_alloc&) {
    std::fputs("vantoria-pack: out of memory\n", stderr);
    return 1;
  }
}

// A config file's text; nothing when there is no such file.
Expected<std::optional<std::string>> read_config(const std::filesystem::path& path) {
  const UniqueFd fd(open_for_reading(path));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return failure("cannot read the config file " + shown(path) + ": " + system_error_text(errno));
  }
  bool regular = false;
  std::uint64_t size = 0;
  if (!file_kind_and_size(fd.get(), regular, size) || !regular)
    return failure("cannot read the config file " + shown(path) + ": not a regular file");
  constexpr std::size_t limit = 1 << 20;
  Expected<std::vector<unsigned char>> bytes = read_all(fd.get(), path, limit + 1);
  if (!bytes) return bytes.error();
  if (bytes->size() > limit) return failure("the config file " + shown(path) + " is larger than 1 MiB");
  return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
  const auto usage_error = [](const std::string& error) {
    std::fprintf(stderr, "vantoria-pack: %s\nTry 'vantoria-pack --help' for more information.\n",
                 error.c_str());
    return 2;
  };
  const Expected<std::vector<std::string>> args = command_line_arguments(argc, argv);
  if (!args) return usage_error(args.error().message);
  const ParsedCommandLine parsed = parse_pack_command_line(*args, read_config);
  if (!parsed.error.empty()) return usage_error(parsed.error);
  return after_standard_output(run(parsed.options));
}
