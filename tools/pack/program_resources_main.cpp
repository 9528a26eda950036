// program-resources PROGRAM ICON [--FIELD VALUE]...: a build step that gives the freshly
// linked Windows packer its icon and file properties, as the packer gives them to the
// launchers it writes. PROGRAM is rewritten in place (through a file beside it and a
// rename); the fields are those of the packer's options of the same names.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pack/program_resources.h"
#include "pack/resource_section.h"

namespace {

namespace fs = std::filesystem;
using pack::VersionFields;

std::optional<std::vector<unsigned char>> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "program-resources: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) return fail("usage: program-resources PROGRAM ICON [--FIELD VALUE]...");
  const fs::path program = argv[1];
  const fs::path icon = argv[2];
  VersionFields version;
  const std::map<std::string, std::optional<std::string> VersionFields::*> fields{
      {"--file-version", &VersionFields::file_version},
      {"--product-version", &VersionFields::product_version},
      {"--product-name", &VersionFields::product_name},
      {"--company", &VersionFields::company},
      {"--description", &VersionFields::description},
      {"--copyright", &VersionFields::copyright},
      {"--original-filename", &VersionFields::original_filename}};
  for (int i = 3; i < argc; i += 2) {
    const auto field = fields.find(argv[i]);
    if (field == fields.end()) return fail(std::string("unknown field ") + argv[i]);
    version.*(field->second) = argv[i + 1];
  }

  const auto program_bytes = read_all(program);
  if (!program_bytes) return fail("cannot read " + program.string());
  const auto icon_bytes = read_all(icon);
  if (!icon_bytes) return fail("cannot read " + icon.string());
  pack::ResourceSet resources;
  auto icons = pack::read_icon_images(*icon_bytes);
  if (!icons) return fail(icon.string() + ": " + icons.error().message);
  resources.icons = std::move(*icons);
  if (version.any()) {
    auto info = pack::build_version_info(version);
    if (!info) return fail(info.error().message);
    resources.version = pack::VersionResource{std::move(*info), 1033};
  }
  const auto out = pack::with_resources(*program_bytes, resources);
  if (!out) return fail(program.string() + ": " + out.error().message);

  const fs::path scratch = program.string() + ".resources";
  {
    std::ofstream file(scratch, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out->data()), static_cast<std::streamsize>(out->size()));
    file.close();
    if (!file) {
      std::error_code ignored;
      fs::remove(scratch, ignored);
      return fail("cannot write " + scratch.string());
    }
  }
  std::error_code renamed;
  fs::rename(scratch, program, renamed);
  if (renamed) return fail("cannot replace " + program.string() + ": " + renamed.message());
  return 0;
}
