#include "pack/used_options.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/case_fold.h"
#include "pack/mapped_file.h"
#include "pack/pack_names.h"
#include "pack/resource_section.h"
#include "payload/bin_reader.h"
#include "payload/launcher_settings.h"
#include "payload/pe_headers.h"
#include "payload/start_record.h"
#include "payload/versions.h"

namespace pack {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

Expected<UsedOptions, CommandFailure> used_options(const PackOptions& options, const PackedNames& names) {
  const std::vector<SourceFile>& files = names.files;
  {
    std::vector<std::string_view> stored;
    for (const SourceFile& f : files) stored.push_back(f.name);
    if (auto refused = working_dir_refusal(options, stored)) return *refused;
  }
  Expected<LaunchTarget> target = launch_target(files, options, names.folder.roots, names.folder.fd.get());
  if (!target) return CommandFailure{target.error()};
  Expected<PackOptions, CommandFailure> used = options_from_target(options, *target);
  if (!used) return used.error();
  const OwnNames own = own_names_of(*used);
  if (used->side_by_side && !own.owner_marker) {
    return CommandFailure{failure("--side-by-side needs a folder of the application's own, and the launch "
                                  "target's name makes the shared " +
                                  std::string(default_install_name) + ": give one with --install-name=NAME"),
                          2};
  }
  if (own.any()) {
    for (const SourceFile& f : files) {
      if (auto refused = own_name_refusal(own, f.name, f.path)) return *refused;
    }
  }
  return UsedOptions{std::move(*target), std::move(*used)};
}

std::optional<CommandFailure> embedded_image_refusal(const PackOptions& options, const fs::path& image) {
  const OwnNames own = own_names_of(options);
  if (!own.any() && options.working_dir.empty()) return std::nullopt;
  const Expected<MappedFile> mapped = map_for_reading(image);
  if (!mapped) return std::nullopt;
  const Expected<BinReader> reader = BinReader::parse(mapped->bytes());
  if (!reader) return std::nullopt;
  std::vector<std::string_view> names;
  for (const PayloadEntry& entry : reader->entries) {
    if (auto refused = own_name_refusal(own, entry.name, image, entry.name)) return refused;
    names.push_back(entry.name);
  }
  return working_dir_refusal(options, names);
}

}  // namespace pack
