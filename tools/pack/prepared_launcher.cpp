#include "pack/prepared_launcher.h"

#include <filesystem>

#include "pack/launcher_resources.h"
#include "pack/mapped_file.h"
#include "pack/pack_names.h"
#include "pack/pe_image.h"
#include "pack/resource_section.h"
#include "payload/launcher_settings.h"
#include "payload/utf.h"

namespace pack {
using namespace payload;

namespace fs = std::filesystem;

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
    auto icons = resource_read(icon_images_from_pe(stub), "the icon", "of the launcher");
    if (!icons) return icons.error();
    resources.icons = std::move(*icons);
  } else {
    const Expected<MappedFile> file = map_for_reading(options.icon);
    if (!file) return file.error();
    auto icons = resource_read(read_icon_images(file->bytes()), "the icon", options.icon);
    if (!icons) return icons.error();
    resources.icons = std::move(*icons);
  }
  if (!options.version_from.empty()) {
    const Expected<MappedFile> file = map_for_reading(options.version_from);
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
  LauncherSettings settings;
  settings.install_name = options.install_name.value_or(std::string(default_install_name));
  settings.fast_start = options.fast_start;
  settings.side_by_side = options.side_by_side;
  settings.progress_window = options.progress_window;
  settings.working_dir = options.working_dir;
  settings.args = options.args;
  settings.env = options.env;
  if (options.install_name || options.fast_start || options.side_by_side || options.progress_window ||
      settings.has_launch_settings()) {
    Expected<std::vector<unsigned char>> section = add_settings_section(launcher.image, settings);
    if (!section) return section.error();
    launcher.contents.push_back(std::move(*section));
  }
  return launcher;
}

}  // namespace pack
