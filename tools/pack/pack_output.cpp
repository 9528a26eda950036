#include "pack/pack_output.h"

#include <cerrno>
#include <cstdio>

#include "pack/launcher_resources.h"
#include "pack/mapped_file.h"
#include "pack/pack_files.h"
#include "pack/pack_names.h"
#include "pack/progress.h"
#include "pack/resource_section.h"
#include "payload/utf.h"

namespace fs = std::filesystem;

PeImage launcher_image(std::span<const unsigned char> stub) {
  PeImageResult loaded = load_pe_image({stub.begin(), stub.end()});
  if (!loaded.image) {
    throw PackError("the launcher carried by this packer cannot be extended: " + loaded.error);
  }
  return std::move(*loaded.image);
}

// The input files are mapped, not read: `--icon bin/app.exe` may name a large program.
Launcher prepared_launcher(const PackOptions& options, std::span<const unsigned char> stub) {
  Launcher launcher{launcher_image(stub), {}};
  if (!options.custom_resources()) return launcher;  // the stub's own resources, unchanged
  const auto refused = [](const std::string& what, const fs::path& path, const std::exception& e) {
    return PackError(what + " " + shown(path) + ": " + e.what());
  };
  ResourceSet resources;
  try {
    resources.icons = options.icon.empty() ? icon_images_from_pe(stub)
                                           : read_icon_images(MappedFile(utf8_of(options.icon)).bytes());
  } catch (const PackError&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw refused("the icon", options.icon.empty() ? fs::path("of the launcher") : options.icon, e);
  }
  if (!options.version_from.empty()) {
    try {
      resources.version = version_from_pe(MappedFile(utf8_of(options.version_from)).bytes());
    } catch (const PackError&) {
      throw;
    } catch (const std::runtime_error& e) {
      throw refused("the version resource of", options.version_from, e);
    }
  } else if (options.version.any()) {
    resources.version = VersionResource{build_version_info(options.version), 1033};
  }
  launcher.contents.push_back(add_resource_section(launcher.image, resources));
  return launcher;
}

OutputFile::OutputFile(const fs::path& output, std::optional<Launcher> launcher) : pending(output) {
  if (launcher) make_executable(pending.fd);
  out = launcher ? open_launcher_output(std::move(launcher->image), launcher->contents, pending.fd,
                                        utf8_of(output))
                 : open_bare_output(pending.fd, utf8_of(output));
}

void OutputFile::commit() {
  finish_output(out);
  pending.commit();
}

void put(ImageOutput& out, std::string_view text) { write_image_bytes(out, as_bytes(text)); }

int embed(const PackOptions& options, std::span<const unsigned char> stub) {
  const fs::path &image = options.image, &output = options.output;
  Launcher launcher = prepared_launcher(options, stub);
  const UniqueFd in(open_for_reading(image));
  if (!in) throw PackError("cannot read " + shown(image) + ": " + system_error_text(errno));
  bool regular = false;
  std::uint64_t size = 0;
  if (!file_kind_and_size(in.get(), regular, size))
    throw PackError("cannot read " + shown(image) + ": " + system_error_text(errno));
  if (!regular) throw PackError("cannot read " + shown(image) + ": it is not a regular file");
  if (auto fault = output_fault(output, {}))
    throw PackError("refusing to write " + shown(output) + ": " + *fault);
  OutputFile file(output, std::move(launcher));
  check_image_size(file.out, size);
  std::vector<unsigned char> piece(4 << 20);
  for (;;) {
    const std::int64_t got = read_some(in.get(), piece.data(), piece.size());
    if (got < 0) throw PackError("cannot read " + shown(image) + ": " + system_error_text(errno));
    if (got == 0) break;
    write_image_bytes(file.out, {piece.data(), static_cast<std::size_t>(got)});
  }
  file.commit();
  if (!options.quiet) {
    std::fprintf(stderr, "vantoria-pack: %s into %s\n", shown(image).c_str(), shown(output).c_str());
    print_launcher_name_note(output);
  }
  return 0;
}
