// The folder being packed: its files as walked, their stored names, and the launch target among them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/file_io.h"
#include "pack/held_streams.h"
#include "pack/pack_command_line.h"
#include "payload/failure.h"

namespace pack {
using namespace payload;

struct SourceFile {
  std::filesystem::path path;
  std::filesystem::path resolved;  // below the folder, without links, as the walk found it
  std::string relative;            // as walked, "/"-separated
  std::string name;                // as stored: .\folder\file
  HeldStream stream;               // the compressed content, until written
  std::string digest;
  std::uintmax_t size = 0;         // when listed
  std::uint64_t content_size = 0;  // as read
  std::string error;               // why it could not be packed
  // Seconds since the compressing threads started: this file's compression began and
  // ended, and its entry was written; the compressing thread's processor time for it.
  double compress_start = 0, compress_end = 0, written_at = 0, compress_cpu = 0;
};

// Every regular file below `dir` (shown as given; `root` is its resolved form), in image
// order. Links are followed while they stay inside `root`; a link back to a folder being
// walked would make the walk endless, so it is refused, and so are two paths that Windows
// would take for one file.
Expected<std::vector<SourceFile>> source_files(const std::filesystem::path& root,
                                               const std::filesystem::path& dir);

// The folder being packed, opened once: every file is then reached through it.
struct PackedFolder {
  std::filesystem::path app_dir;             // as given, in its plain form
  std::filesystem::path root;                // as the walk reaches it
  std::vector<std::filesystem::path> roots;  // absolute: as given, as resolved
  UniqueFd fd;
  FileIdentity identity;
};

// What a pack run packs: the folder `options.app_dir` and every file below it, once the
// output is seen not to lie inside it.
struct PackedNames {
  PackedFolder folder;
  std::vector<SourceFile> files;
};

Expected<PackedNames> packed_names(const PackOptions& options);

// A packed file, opened below the folder's descriptor: a link swapped in since the walk
// cannot lead the read outside. `path` names it in messages.
Expected<UniqueFd> open_packed_file(int root_fd, const std::filesystem::path& relative,
                                    const std::filesystem::path& path);

// The packed file that the launch target names, once it is seen to be a program Windows
// can start.
struct LaunchTarget {
  std::string name;             // as stored: .\bin\app.exe
  std::filesystem::path path;   // the file on this machine, as shown in messages
  std::uint16_t subsystem = 0;  // from its header; 0 when the header does not hold it
};

// The packed file that the launch target names, found in any letter case (Windows would
// find it so).
Expected<LaunchTarget> launch_target(const std::vector<SourceFile>& files, const PackOptions& options,
                                     const std::vector<std::filesystem::path>& roots, int root_fd);

}  // namespace pack
