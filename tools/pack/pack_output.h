// The output: the carried launcher made ready for the payload, the file written through, and --embed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pack/image_output.h"
#include "pack/output_file.h"
#include "pack/pack_command_line.h"
#include "pack/pe_image.h"
#include "payload/failure.h"

namespace pack {
using namespace payload;

// The launcher image with the sections it gets before the payload, and their bytes.
struct Launcher {
  PeImage image;
  std::vector<std::vector<unsigned char>> contents;
};

// `stub` (the launcher the packer carries), ready to take a payload section.
Expected<PeImage> launcher_image(std::span<const unsigned char> stub);

// `stub` with the icon and file properties asked for. Everything is read and checked here,
// before any output is opened.
Expected<Launcher> prepared_launcher(const PackOptions& options, std::span<const unsigned char> stub);

// Writes `output` through a temporary file beside it (see output_file.h); a launcher is
// executable like any program.
struct OutputFile {
  PendingOutput pending;
  ImageOutput out;

  explicit OutputFile(const std::filesystem::path& output);
  // Creates the temporary file and starts the image in it; no launcher: a bare image.
  Expected<void> open(std::optional<Launcher> launcher);
  Expected<void> commit();
};

Expected<void> put(ImageOutput& out, std::string_view text);

// The size in memory of the launcher written to `out`; 0 for a bare image.
std::uint64_t written_size_of_image(const ImageOutput& out);
// The note for a launcher of that size near the largest Windows starts, if it is.
void print_size_of_image_note(std::uint64_t size_of_image);

// Whether a launcher with the fast start would meet its record's file at the top of the
// install folder under `stored_name`, as a file or as a folder on the way to one: the same
// name as Windows reads it (windows_reads_as), however the name's "." components and
// separators are spelt.
bool is_start_record_name(std::string_view stored_name);

// A packed file named as the fast start's record is refused, as a usage fault is: the
// message names `shown_path`, and the status is 2.
int refuse_start_record_name(const std::string& shown_path);

// Whether the launcher marks the folder it makes as its own: it has an install name, and
// not the default folder's.
bool marks_its_folder(const PackOptions& options);

// A packed file or folder named as the owner marker (may_name_owner_marker) of such a
// launcher is refused the same way.
int refuse_owner_marker_name(const std::string& shown_path);

// Any file taken unchanged as the payload image: the launcher judges it when it runs. A
// Windows program (a launcher given for its image) is refused as a usage fault: status 2.
Expected<int> embed(const PackOptions& options, std::span<const unsigned char> stub);

}  // namespace pack
