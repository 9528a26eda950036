// vantoria-pack: packs a folder into a launcher (or a bare payload image), wraps an
// existing image into a launcher, and lists, checks or unpacks either.
//
//   vantoria-pack APP_DIR LAUNCH_TARGET -o OUT.exe [--image-only] [--quality Q] [--window W] [--jobs N]
//   vantoria-pack --embed IMAGE -o OUT.exe
//   vantoria-pack --list FILE | --verify FILE | --extract DIR FILE
//
// Its command line is read in pack_command_line.
#include <cstdio>
#include <exception>

#include "pack/compression.h"
#include "pack/inspection.h"
#include "pack/launcher_stub.h"
#include "pack/pack_command_line.h"
#include "pack/pack_files.h"
#include "pack/pack_names.h"
#include "pack/pack_output.h"

int main(int argc, char** argv) {
  tune_allocator();
  const ParsedCommandLine parsed = parse_pack_command_line(command_line_arguments(argc, argv));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "vantoria-pack: %s\nTry 'vantoria-pack --help' for more information.\n",
                 parsed.error.c_str());
    return 2;
  }
  const PackOptions& options = parsed.options;
  try {
    switch (options.command) {
      case PackCommand::help:
        std::fputs(pack_usage_text, stdout);
        return 0;
      case PackCommand::version:
        std::printf("vantoria-pack %s\n", VANTORIA_VERSION);
        return 0;
      case PackCommand::list:
        return list(utf8_of(options.image));
      case PackCommand::verify:
        return verify(utf8_of(options.image));
      case PackCommand::extract:
        return extract(options.extract_dir, utf8_of(options.image), options.quiet);
      case PackCommand::embed:
        return embed(options, launcher_stub());
      case PackCommand::pack:
        return pack(options, launcher_stub());
    }
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantoria-pack: %s\n", e.what());
    return 1;
  }
}
