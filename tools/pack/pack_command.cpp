#include "pack/pack_command.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pack/case_fold.h"
#include "pack/file_io.h"
#include "pack/folder_walk.h"
#include "pack/image_output.h"
#include "pack/image_writing.h"
#include "pack/mapped_file.h"
#include "pack/open_beneath.h"
#include "pack/output_file.h"
#include "pack/pack_names.h"
#include "pack/pe_image.h"
#include "pack/prepared_launcher.h"
#include "pack/progress.h"
#include "pack/resource_section.h"
#include "pack/source_tree.h"
#include "payload/bin_reader.h"
#include "payload/launcher_settings.h"
#include "payload/pe_headers.h"
#include "payload/start_record.h"
#include "payload/versions.h"

namespace pack {
using namespace payload;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The folder being packed, opened once: every file is then reached through it.
struct PackedFolder {
  fs::path app_dir;             // as given, in its plain form
  fs::path root;                // as the walk reaches it
  std::vector<fs::path> roots;  // absolute: as given, as resolved
  UniqueFd fd;
  FileIdentity identity;
};

Expected<PackedFolder> open_packed_folder(const fs::path& given) {
  PackedFolder folder;
  std::error_code ec;
  folder.app_dir = plain_path(given);
  if (!fs::is_directory(system_path(folder.app_dir), ec)) return failure("not a folder: " + shown(given));
  folder.root = walk_path(folder.app_dir, ec);
  if (ec) return failure("cannot read " + shown(given) + ": " + ec.message());
  folder.roots = {fs::absolute(folder.app_dir).lexically_normal(), folder.root};
  folder.fd = UniqueFd(open_folder_for_lookup(system_path(folder.root)));
  if (!folder.fd) return failure("cannot open " + shown(folder.root) + ": " + system_error_text(errno));
  if (!file_identity(folder.fd.get(), folder.identity))
    return failure("cannot read " + shown(folder.root) + ": " + system_error_text(errno));
  return folder;
}

// The names the launcher takes for files of its own at the top of the install folder (or of
// each version folder): the fast start's record, the owner marker of a launcher that marks its
// folder (one with an install name, and not the default folder's), and the version marker of a
// side-by-side launcher.
struct OwnNames {
  bool start_record = false;
  bool owner_marker = false;
  bool version_marker = false;
  bool any() const { return start_record || owner_marker || version_marker; }
};

OwnNames own_names_of(const PackOptions& options) {
  return {options.fast_start, options.install_name && !is_default_install_folder(*options.install_name),
          options.side_by_side};
}

// The packed file or folder `stored_name` (or an entry of an embedded image) that would take
// one of the launcher's own names, refused as a wrong option is. `file` and `entry` name it
// in the message: the file, then the entry of an image.
std::optional<CommandFailure> own_name_refusal(const OwnNames& own, std::string_view stored_name,
                                               const fs::path& file, std::string_view entry = {}) {
  const auto named = [&] { return shown(file) + (entry.empty() ? "" : ": " + printable(entry)); };
  if (own.start_record && names_start_record(stored_name)) {
    return CommandFailure{
        failure(
            named() + ": a launcher with --fast-start keeps its record as " + std::string(start_record_name) +
            " (written first as " + std::string(start_record_temporary_name) +
            ") at the top of the install folder, so no packed file or folder may have either name there (in "
            "any letter case)"),
        2};
  }
  if (own.version_marker && may_name_version_marker(stored_name)) {
    return CommandFailure{
        failure(named() + ": a launcher with --side-by-side marks each version folder it makes with " +
                std::string(version_marker_name) +
                " at its top, so no packed file or folder may have that name there (in any letter case)"),
        2};
  }
  if (own.owner_marker && may_name_owner_marker(stored_name)) {
    return CommandFailure{
        failure(named() + ": a launcher with --install-name marks the folder it makes as its own with " +
                std::string(owner_marker_name) +
                " at its top, so no packed file or folder may have that name there (in any letter "
                "case)"),
        2};
  }
  return std::nullopt;
}

// A working folder below the install folder that no entry of `names` (stored names of
// files, ".\\a\\b") lies in: the launcher would fail to start the program on every run. Refused as a
// wrong option is.
template <typename Names>
std::optional<CommandFailure> working_dir_refusal(const PackOptions& options, const Names& names) {
  std::string below;
  if (options.working_dir.empty() || !check_working_dir(options.working_dir, &below) || below.empty())
    return std::nullopt;
  const std::string folder = case_folded(".\\" + below);
  for (const auto& name : names) {
    const std::string folded = case_folded(name);
    if (folded.size() > folder.size() && folded.starts_with(folder) && folded[folder.size()] == '\\')
      return std::nullopt;
  }
  return CommandFailure{
      failure("--working-dir " + printable(options.working_dir) + ": the image holds no folder " +
              printable(".\\" + below) + ", so the program could not start in it"),
      2};
}

// Starts the image in the temporary file of `pending`: inside `launcher`, or bare without one.
Expected<ImageOutput> open_image_output(PendingOutput& pending, std::optional<Launcher> launcher) {
  if (auto opened = pending.open(); !opened) return opened.error();
  if (!launcher) return open_bare_output(pending.fd, utf8_of(pending.output));
  make_executable(pending.fd);
  return open_launcher_output(std::move(launcher->image), launcher->contents, pending.fd,
                              utf8_of(pending.output));
}

// The launcher's headers and checksum, then the output in place of the temporary file.
Expected<void> commit_output(PendingOutput& pending, ImageOutput& out) {
  if (auto finished = finish_output(out); !finished) return finished;
  return pending.commit();
}

// One line a file, in image order, with a header line: tab-separated, for a script.
Expected<void> write_timings(const std::vector<SourceFile>& files, const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "start\tend\tcpu\twritten\tsize\tstored\tname\n";
  char line[160];
  for (const auto& f : files) {
    std::snprintf(line, sizeof line, "%.6f\t%.6f\t%.6f\t%.6f\t%llu\t%llu\t", f.compress_start, f.compress_end,
                  f.compress_cpu, f.written_at, static_cast<unsigned long long>(f.content_size),
                  static_cast<unsigned long long>(f.stream.size));
    out << line << f.name << '\n';
  }
  out.close();
  if (!out) return failure("cannot write " + shown(path));
  return {};
}

// The note for a launcher written to `out` whose size in memory is near the largest
// Windows starts; nothing for a bare image.
void print_size_of_image_note(const ImageOutput& out) {
  const std::uint64_t size = out.launcher ? size_of_image(out.launcher->headers) : 0;
  if (const std::string note = size_of_image_note(size); !note.empty())
    std::fprintf(stderr, "vantoria-pack: note: %s\n", note.c_str());
}

// `options` with what --from-target takes from `target` where nothing was given: the install
// name from its file name (checked as --install-name is), --console for a console program,
// its icon and its version resource where it has them.
Expected<PackOptions, CommandFailure> options_from_target(PackOptions options, const LaunchTarget& target) {
  if (!options.from_target) return options;
  if (!options.install_name) {
    std::string name = target.name.substr(target.name.find_last_of('\\') + 1);
    if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    if (const Expected<void> checked = check_install_name(name); !checked) {
      return CommandFailure{failure("--from-target: the launch target's name \"" + printable(name) +
                                    "\" cannot be the install name: " + checked.error().message +
                                    "; give one with --install-name=NAME"),
                            2};
    }
    options.install_name = name;
  }
  if (target.subsystem == console_subsystem) options.console = true;
  if (options.console && options.progress_window) {
    return CommandFailure{
        failure("--from-target: the launch target " + printable(target.name) +
                " is a console program, so the launcher would be a console one, and "
                "--progress-window is for a windowed launcher (leave out --progress-window, "
                "or --from-target)"),
        2};
  }
  const bool icon_given = !options.icon.empty();
  const bool version_given = !options.version_from.empty() || options.version.any();
  if (icon_given && version_given) return options;
  Expected<MappedFile> file = map_for_reading(target.path);
  if (!file) return CommandFailure{file.error()};
  if (auto icons = icon_images_from_pe(file->bytes()); !icon_given && icons && !icons->empty())
    options.icon = target.path;
  if (!version_given && version_from_pe(file->bytes())) options.version_from = target.path;
  return options;
}

void print_note(const std::string& text) { std::fprintf(stderr, "vantoria-pack: note: %s\n", text.c_str()); }

// The notes on what the user left to the packer: the install folder, and a console program
// started by a windowed launcher. `options` is as given, `used` as packed.
void print_choice_notes(const PackOptions& options, const PackOptions& used,
                        const std::optional<LaunchTarget>& target) {
  // The output is not named: a script that writes it elsewhere first (to sign it) passes them on.
  if (!used.install_name) {
    print_note("the launcher installs into the shared %LOCALAPPDATA%\\" + std::string(default_install_name) +
               ", as every launcher without a folder of its own does; give it one with --install-name=NAME" +
               (target ? " or --from-target" : ""));
  } else if (!options.install_name) {
    print_note("the launcher installs into %LOCALAPPDATA%\\" + printable(*used.install_name) +
               ", named after its launch target");
  }
  if (target && target->subsystem == console_subsystem && !used.console) {
    print_note("the launch target " + printable(options.launch_target) +
               " is a console program, but the launcher is a windowed one: the program's output and exit "
               "status are lost; give --console or --from-target");
  }
}

}  // namespace

CommandOutcome pack(const PackOptions& options, std::span<const unsigned char> stub) {
  const Clock::time_point start = Clock::now();
  // The launcher's sections are read and checked before anything is opened.
  // With --from-target they wait for the launch target they are taken from.
  std::optional<Launcher> launcher;
  if (!options.image_only && !options.from_target) {
    Expected<Launcher> prepared = prepared_launcher(options, stub);
    if (!prepared) return prepared.error();
    launcher = std::move(*prepared);
  }

  // The names: the folder, every file below it, the launch target.
  Expected<PackedFolder> folder = open_packed_folder(options.app_dir);
  if (!folder) return folder.error();
  if (auto allowed = output_fault(options.output, folder->identity); !allowed)
    return failure("refusing to write " + shown(options.output) + ": " + allowed.error().message);
  // A folder given in the extended-length form is shown in it.
  Expected<std::vector<SourceFile>> walked =
      source_files(folder->root, folder->app_dir == options.app_dir ? folder->root : options.app_dir);
  if (!walked) return walked.error();
  std::vector<SourceFile>& files = *walked;
  {
    std::vector<std::string_view> names;
    for (const SourceFile& f : files) names.push_back(f.name);
    if (auto refused = working_dir_refusal(options, names)) return *refused;
  }
  const Expected<LaunchTarget> target = launch_target(files, options, folder->roots, folder->fd.get());
  if (!target) return target.error();
  const Expected<PackOptions, CommandFailure> used = options_from_target(options, *target);
  if (!used) return used.error();
  if (used->side_by_side && !own_names_of(*used).owner_marker) {
    return CommandFailure{failure("--side-by-side needs a folder of the application's own, and the launch "
                                  "target's name makes the shared " +
                                  std::string(default_install_name) + ": give one with --install-name=NAME"),
                          2};
  }
  if (const OwnNames own = own_names_of(*used); own.any()) {
    for (const SourceFile& f : files) {
      if (auto refused = own_name_refusal(own, f.name, f.path)) return *refused;
    }
  }
  if (options.from_target) {
    Expected<Launcher> prepared = prepared_launcher(*used, stub);
    if (!prepared) return prepared.error();
    launcher = std::move(*prepared);
  }

  // The streams into the image, the launcher's sections around it, then the output.
  PendingOutput pending(options.output);
  Expected<ImageOutput> out = open_image_output(pending, std::move(launcher));
  if (!out) return out.error();
  if (auto written = write_image(files, target->name, folder->fd.get(), *used, *out); !written)
    return written.error();
  if (auto committed = commit_output(pending, *out); !committed) return committed.error();

  if (!options.timings.empty()) {
    if (auto written = write_timings(files, options.timings); !written) return written.error();
  }
  if (!options.quiet) {
    std::uint64_t input_bytes = 0;
    for (const auto& f : files) input_bytes += f.content_size;
    std::error_code ignored;
    const std::uint64_t image_bytes = fs::file_size(options.output, ignored);  // a launcher or a bare image
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(
        stderr, "vantoria-pack: %s\n",
        closing_text(files.size(), input_bytes, shown(options.output), image_bytes, seconds).c_str());
  }
  // Notes are printed with --quiet too: they say what a script would want to know.
  if (!options.image_only) {
    print_launcher_name_note(options.output);
    print_choice_notes(options, *used, *target);
  }
  print_size_of_image_note(*out);
  return {};
}

CommandOutcome embed(const PackOptions& options, std::span<const unsigned char> stub) {
  const fs::path &image = options.image, &output = options.output;
  Expected<Launcher> launcher = prepared_launcher(options, stub);
  if (!launcher) return launcher.error();
  // An image that does not parse is left to the launcher to refuse, as without the option.
  const OwnNames own = own_names_of(options);
  if (own.any() || !options.working_dir.empty()) {
    if (Expected<MappedFile> mapped = map_for_reading(image)) {
      if (const Expected<BinReader> reader = BinReader::parse(mapped->bytes())) {
        std::vector<std::string_view> names;
        for (const PayloadEntry& entry : reader->entries) {
          if (auto refused = own_name_refusal(own, entry.name, image, entry.name)) return *refused;
          names.push_back(entry.name);
        }
        if (auto refused = working_dir_refusal(options, names)) return *refused;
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
  if (!options.quiet) {
    std::fprintf(stderr, "vantoria-pack: %s into %s\n", shown(image).c_str(), shown(output).c_str());
  }
  print_launcher_name_note(output);
  print_choice_notes(options, options, std::nullopt);
  print_size_of_image_note(*out);
  return {};
}

}  // namespace pack
