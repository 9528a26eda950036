#include "pack/pack_output.h"

#include <cerrno>
#include <cstdio>

#include "pack/file_io.h"
#include "pack/launcher_resources.h"
#include "pack/mapped_file.h"
#include "pack/pack_names.h"
#include "pack/progress.h"
#include "pack/resource_section.h"
#include "payload/bin_reader.h"
#include "payload/launcher_settings.h"
#include "payload/path.h"
#include "payload/start_record.h"
#include "payload/utf.h"
#include "payload/windows_names.h"

namespace pack {
using namespace payload;

namespace fs = std::filesystem;

// The stub is copied, so later header edits change the image's own bytes and not the caller's.
Expected<PeImage> launcher_image(std::span<const unsigned char> stub) {
  Expected<PeImage> loaded = load_pe_image({stub.begin(), stub.end()});
  if (!loaded)
    return failure("the launcher carried by this packer cannot be extended: " + loaded.error().message);
  return loaded;
}

namespace {

// A resource reader's refusal, named after what was read (`what`, then `path`).
template <typename T>
Expected<T> resource_read(Expected<T> read, const std::string& what, const fs::path& path) {
  if (!read) return failure(what + " " + shown(path) + ": " + read.error().message);
  return read;
}

}  // namespace

// The input files are mapped, not read: `--icon bin/app.exe` may name a large program.
namespace {

// The icon and file properties asked for, as a resource section of the launcher's own.
Expected<void> add_resources(Launcher& launcher, const PackOptions& options,
                             std::span<const unsigned char> stub) {
  ResourceSet resources;
  if (options.icon.empty()) {
    // The launcher's own icon goes into the set, so asking for file properties alone still gives
    // the new section an icon. The literal takes the path's place, and a failure reads "the icon
    // of the launcher: ...".
    auto icons = resource_read(icon_images_from_pe(stub), "the icon", "of the launcher");
    if (!icons) return icons.error();
    resources.icons = std::move(*icons);
  } else {
    const Expected<MappedFile> file = map_for_reading(utf8_of(options.icon));
    if (!file) return file.error();
    auto icons = resource_read(read_icon_images(file->bytes()), "the icon", options.icon);
    if (!icons) return icons.error();
    resources.icons = std::move(*icons);
  }
  // A file to take the version from wins over single properties: when both are given, the latter
  // are not used.
  if (!options.version_from.empty()) {
    const Expected<MappedFile> file = map_for_reading(utf8_of(options.version_from));
    if (!file) return file.error();
    auto version =
        resource_read(version_from_pe(file->bytes()), "the version resource of", options.version_from);
    if (!version) return version.error();
    resources.version = std::move(*version);
  } else if (options.version.any()) {
    Expected<std::vector<unsigned char>> built = build_version_info(options.version);
    if (!built) return built.error();
    resources.version = VersionResource{std::move(*built), 1033};
  }
  Expected<std::vector<unsigned char>> section = add_resource_section(launcher.image, resources);
  if (!section) return section.error();
  // Contents are pushed in the order the sections were added to the image, here and for the
  // settings, because open_launcher_output gets them as a plain list without names or offsets.
  launcher.contents.push_back(std::move(*section));
  return {};
}

}  // namespace

Expected<Launcher> prepared_launcher(const PackOptions& options, std::span<const unsigned char> stub) {
  Expected<PeImage> image = launcher_image(stub);
  if (!image) return image.error();
  Launcher launcher{std::move(*image), {}};
  // Without options the stub goes out as it is: its own resources, no settings.
  if (options.console) set_subsystem(launcher.image, console_subsystem);
  if (options.custom_resources()) {
    if (auto added = add_resources(launcher, options, stub); !added) return added.error();
  }
  // Both settings share one section, so either option writes both values: with the fast start
  // alone, the install name is default_install_name.
  if (options.install_name || options.fast_start) {
    Expected<std::vector<unsigned char>> section = add_settings_section(
        launcher.image,
        {options.install_name.value_or(std::string(default_install_name)), options.fast_start});
    if (!section) return section.error();
    launcher.contents.push_back(std::move(*section));
  }
  return launcher;
}

OutputFile::OutputFile(const fs::path& output) : pending(output) {}

Expected<void> OutputFile::open(std::optional<Launcher> launcher) {
  // The temporary file must be open first, since everything after this works on pending.fd.
  if (auto opened = pending.open(); !opened) return opened;
  if (!launcher) {
    out = open_bare_output(pending.fd, utf8_of(pending.output));
    return {};
  }
  make_executable(pending.fd);
  Expected<ImageOutput> opened = open_launcher_output(std::move(launcher->image), launcher->contents,
                                                      pending.fd, utf8_of(pending.output));
  if (!opened) return opened.error();
  out = std::move(*opened);
  return {};
}

// finish_output must succeed before the pending file is committed, so an image that could not be
// completed does not become the output.
Expected<void> OutputFile::commit() {
  if (auto finished = finish_output(out); !finished) return finished;
  return pending.commit();
}

std::uint64_t written_size_of_image(const ImageOutput& out) {
  return out.launcher ? size_of_image(out.launcher->headers) : 0;
}

void print_size_of_image_note(std::uint64_t size_of_image) {
  if (const std::string note = size_of_image_note(size_of_image); !note.empty())
    std::fprintf(stderr, "vantoria-pack: note: %s\n", note.c_str());
}

Expected<void> put(ImageOutput& out, std::string_view text) { return write_image_bytes(out, as_bytes(text)); }

bool is_start_record_name(std::string_view stored_name) {
  const std::string_view top = top_level_name(stored_name);
  return !top.empty() &&
         (windows_reads_as(top, start_record_name) || windows_reads_as(top, start_record_temporary_name));
}

int refuse_start_record_name(const std::string& shown_path) {
  std::fprintf(
      stderr,
      "vantoria-pack: %s: a launcher with --fast-start keeps its record as %s (written first as %s) at the "
      "top of the install folder, so no packed file or folder may have either name there (in any letter "
      "case)\n",
      shown_path.c_str(), std::string(start_record_name).c_str(),
      std::string(start_record_temporary_name).c_str());
  return 2;
}

bool marks_its_folder(const PackOptions& options) {
  return options.install_name && !is_default_install_folder(*options.install_name);
}

int refuse_owner_marker_name(const std::string& shown_path) {
  std::fprintf(
      stderr,
      "vantoria-pack: %s: a launcher with --install-name marks the folder it makes as its own with %s "
      "at its top, so no packed file or folder may have that name there (in any letter case)\n",
      shown_path.c_str(), std::string(owner_marker_name).c_str());
  return 2;
}

Expected<int> embed(const PackOptions& options, std::span<const unsigned char> stub) {
  const fs::path &image = options.image, &output = options.output;
  Expected<Launcher> launcher = prepared_launcher(options, stub);
  if (!launcher) return launcher.error();
  // An image that does not parse is left to the launcher to refuse, as without the option.
  if (options.fast_start || marks_its_folder(options)) {
    if (Expected<MappedFile> mapped = map_for_reading(utf8_of(image))) {
      if (const Expected<BinReader> reader = BinReader::parse(mapped->bytes())) {
        for (const PayloadEntry& entry : reader->entries) {
          const std::string shown_entry = shown(image) + ": " + printable(entry.name);
          if (options.fast_start && is_start_record_name(entry.name))
            return refuse_start_record_name(shown_entry);
          if (marks_its_folder(options) && may_name_owner_marker(entry.name))
            return refuse_owner_marker_name(shown_entry);
        }
      }
    }
  }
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
    std::fprintf(stderr,
                 "vantoria-pack: %s is a Windows program (a launcher?), not a payload image: give --embed "
                 "the bare image (as --image-only writes it), or see what a launcher holds with "
                 "vantoria-pack --list %s\n",
                 shown(image).c_str(), shown(image).c_str());
    return 2;
  }
  if (auto allowed = output_fault(output, std::nullopt); !allowed)
    return failure("refusing to write " + shown(output) + ": " + allowed.error().message);
  OutputFile file(output);
  if (auto opened = file.open(std::move(*launcher)); !opened) return opened.error();
  if (auto fits = check_image_size(file.out, size); !fits) return fits.error();
  while (got > 0) {
    if (auto written = write_image_bytes(file.out, {piece.data(), static_cast<std::size_t>(got)}); !written) {
      return written.error();
    }
    got = read_some(in.get(), piece.data(), piece.size());
    if (got < 0) return failure("cannot read " + shown(image) + ": " + system_error_text(errno));
  }
  if (auto committed = file.commit(); !committed) return committed.error();
  if (!options.quiet) {
    std::fprintf(stderr, "vantoria-pack: %s into %s\n", shown(image).c_str(), shown(output).c_str());
    print_launcher_name_note(output);
    print_size_of_image_note(written_size_of_image(file.out));
  }
  return 0;
}

}  // namespace pack
