#include "pack/pack_command.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "pack/file_io.h"
#include "pack/image_output.h"
#include "pack/image_writing.h"
#include "pack/output_file.h"
#include "pack/pack_names.h"
#include "pack/pack_report.h"
#include "pack/prepared_launcher.h"
#include "pack/source_tree.h"
#include "pack/used_options.h"

namespace pack {
using namespace payload;

namespace fs = std::filesystem;

CommandOutcome pack(const PackOptions& options, std::span<const unsigned char> stub) {
  const auto start = std::chrono::steady_clock::now();
  // The launcher's sections are read and checked before anything is opened.
  // With --from-target they wait for the launch target they are taken from.
  std::optional<Launcher> launcher;
  if (!options.image_only && !options.from_target) {
    Expected<Launcher> prepared = prepared_launcher(options, stub);
    if (!prepared) return prepared.error();
    launcher = std::move(*prepared);
  }

  // The names: the folder and every file below it; then what they are packed with.
  Expected<PackedNames> names = packed_names(options);
  if (!names) return names.error();
  const Expected<UsedOptions, CommandFailure> used = used_options(options, *names);
  if (!used) return used.error();
  if (options.from_target) {
    Expected<Launcher> prepared = prepared_launcher(used->options, stub);
    if (!prepared) return prepared.error();
    launcher = std::move(*prepared);
  }

  // The streams into the image, the launcher's sections around it, then the output.
  PendingOutput pending(options.output);
  Expected<ImageOutput> out = open_image_output(pending, std::move(launcher));
  if (!out) return out.error();
  if (auto written =
          write_image(names->files, used->target.name, names->folder.fd.get(), used->options, *out);
      !written)
    return written.error();
  if (auto committed = commit_output(pending, *out); !committed) return committed.error();
  if (auto reported = report_pack(options, *used, names->files, *out, start); !reported)
    return reported.error();
  return {};
}

CommandOutcome embed(const PackOptions& options, std::span<const unsigned char> stub) {
  const fs::path &image = options.image, &output = options.output;
  Expected<Launcher> launcher = prepared_launcher(options, stub);
  if (!launcher) return launcher.error();
  if (auto refused = embedded_image_refusal(options, image)) return *refused;
  const UniqueFd in(open_for_reading(image));
  if (!in) return failure("cannot read " + shown(image) + ": " + system_error_text(errno));
  bool regular = false;
  std::uint64_t size = 0;
  if (!file_kind_and_size(in.get(), regular, size))
    return failure("cannot read " + shown(image) + ": " + system_error_text(errno));
  if (!regular) return failure("cannot read " + shown(image) + ": it is not a regular file");
  std::vector<unsigned char> piece(4 << 20);
  std::int64_t got = read_some(in.get(), piece.data(), piece.size());
  if (got < 0) return failure("cannot read " + shown(image) + ": " + system_error_text(errno));
  // A launcher around a launcher would refuse to start; the image is what was meant.
  if (got >= 2 && piece[0] == 'M' && piece[1] == 'Z') {
    return CommandFailure{
        failure(shown(image) +
                " is a Windows program (a launcher?), not a payload image: give --embed the bare "
                "image (as --image-only writes it), or see what a launcher holds with "
                "vantoria-pack --list " +
                shown(image)),
        2};
  }
  if (auto allowed = output_fault(output, std::nullopt); !allowed)
    return failure("refusing to write " + shown(output) + ": " + allowed.error().message);
  PendingOutput pending(output);
  Expected<ImageOutput> out = open_image_output(pending, std::move(*launcher));
  if (!out) return out.error();
  if (auto fits = check_image_size(*out, size); !fits) return fits.error();
  while (got > 0) {
    if (auto written = write_image_bytes(*out, {piece.data(), static_cast<std::size_t>(got)}); !written) {
      return written.error();
    }
    got = read_some(in.get(), piece.data(), piece.size());
    if (got < 0) return failure("cannot read " + shown(image) + ": " + system_error_text(errno));
  }
  if (auto committed = commit_output(pending, *out); !committed) return committed.error();
  report_embed(options, *out);
  return {};
}

}  // namespace pack
