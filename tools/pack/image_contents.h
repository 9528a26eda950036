// What a launcher or a bare image holds: --list, --verify and --extract, and the reading they share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "payload/bin_reader.h"
#include "payload/failure.h"
#include "payload/launcher_settings.h"

namespace pack {
using namespace payload;

// The payload image of a launcher (its payload section, checked and read at its virtual
// address as the launcher reads its own), or the whole file when it is a bare image. `path`
// names the file in messages.
Expected<ByteView> payload_of(ByteView file, const std::string& path);

// What a launcher was packed to be: its install folder's name and its subsystem.
struct LauncherFacts {
  std::string install_name;
  std::uint16_t subsystem = 0;
  bool fast_start = false;
  bool side_by_side = false;
  bool progress_window = false;
  unsigned threads = 0;  // the settings' threads field
  std::uint64_t size_of_image = 0;
  std::string working_dir;  // the launch settings, as packed
  std::vector<std::string> args;
  std::vector<LaunchVariable> env;  // its headers' SizeOfImage: its size once loaded
};
// The facts of the launcher `file`, or nothing for a bare image; a failure for damaged
// headers, settings or settings section, by the launcher's own checks.
Expected<std::optional<LauncherFacts>> launcher_facts(ByteView file, const std::string& path);
// "windows", "console", or "other (N)".
std::string subsystem_text(std::uint16_t subsystem);

Expected<BinReader> parse_image(ByteView image, const std::string& path);

struct Decoded {
  bool ok = false;
  std::string digest;  // of the content, when decoded
  std::uint64_t size = 0;
  std::vector<unsigned char> head;  // the content's first bytes, as many as asked for
};

// Decodes one Brotli stream piece by piece, digesting the content, keeping its first
// `head_size` bytes and, given a file, writing it there; a write that fails fails the
// decoding. Not ok when the stream is damaged, cut short or followed by other bytes.
Expected<Decoded> decode(ByteView data, int fd = -1, const std::filesystem::path& path = {},
                         std::size_t head_size = 0);

// What --list, --verify or --extract has to say, for main to print: the text for standard
// output, the lines for standard error in the order found (each to follow "vantoria-pack: "),
// how many faults were found, and the failure that stopped the command, if one did (after
// the lines it had found by then; its output is then not printed).
struct Findings {
  std::string output;
  std::vector<std::string> messages;
  int faults = 0;
  std::optional<Failure> failure;
};

// The commands, on the file `path` (UTF-8).
// --list: a line per entry, then the settings and the launch target; with `json`, the
// document of json_text.h instead.
Findings list(const std::string& path, bool json = false);
// --verify: every check the launcher makes before its first entry, then each entry's stream
// and digest, the launch target as a program Windows can start, and the launcher's size in
// memory against what Windows loads. Each fault is a message.
Findings verify(const std::string& path);
// Unpacks every entry below `dir` under the name the launcher would give it, without
// running anything. Names the launcher refuses are refused here too (by the reader); an
// entry whose content does not match its digest is a fault, and left unwritten.
Findings extract(const std::filesystem::path& dir, const std::string& path, bool quiet);

}  // namespace pack
