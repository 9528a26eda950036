// A launcher's own resources: the new section is where the resource directory points, its
// data entries hold the addresses it is loaded at, and the stub's stale section is renamed.
#include "pack/launcher_resources.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pack/image_output.h"
#include "pack_fixtures.h"
#include "pe_builder.h"

using namespace payload;
using namespace pack;

namespace {

namespace fs = std::filesystem;

// The stub with its second section named as a resource section.
PeImage stub_with_resources() {
  Bytes stub = small_pe();
  std::fill(stub.begin() + table + 40, stub.begin() + table + 48, 0);
  const std::string name = ".rsrc";
  std::copy(name.begin(), name.end(), stub.begin() + table + 40);
  return *load_pe_image(stub);
}

// The launcher file as the packer writes it, with an empty payload.
Bytes written_launcher(PeImage image, const std::vector<unsigned char>& section) {
  const fs::path path = fresh_folder("launcher_resources_") / "launcher.exe";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  Expected<ImageOutput> out =
      open_launcher_output(std::move(image), std::vector<Bytes>{section}, fd, path.string());
  EXPECT_TRUE(out) << failure_of(out);
  if (out) {
    EXPECT_TRUE(finish_output(*out));
  }
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LauncherResources, TheNewSectionIsTheOneWindowsReadsAndTheStaleOneIsRenamed) {
  PeImage image = stub_with_resources();
  VersionFields fields;
  fields.file_version = "3.1.4";
  fields.product_name = "Demo";
  Expected<std::vector<unsigned char>> version = build_version_info(fields);
  ASSERT_TRUE(version) << version.error().message;
  const ResourceSet resources{{IconImage{16, 16, 0, 1, 32, icon_bitmap()}}, VersionResource{*version, 1033}};

  const Expected<std::vector<unsigned char>> section = add_resource_section(image, resources);
  ASSERT_TRUE(section) << section.error().message;
  ASSERT_EQ(image.headers.sections.size(), 3u);
  const PeSection& added = image.headers.sections[2];
  EXPECT_EQ(added.name, ".rsrc");
  EXPECT_EQ(added.virtual_size, section->size());
  EXPECT_EQ(image.headers.sections[1].name, ".rsrc0");
  EXPECT_EQ(std::string(image.file.begin() + table + 40, image.file.begin() + table + 48),
            std::string(".rsrc0\0\0", 8));
  const Bytes headers = finished_headers(image);
  EXPECT_EQ(load_le32(&headers[opt + 112 + 16]), added.virtual_address);  // the resource directory
  EXPECT_EQ(load_le32(&headers[opt + 112 + 20]), section->size());

  // Read back through the written file, the data entries' addresses must find the data.
  const Bytes launcher = written_launcher(std::move(image), *section);
  const Expected<std::vector<IconImage>> icons = icon_images_from_pe(launcher);
  ASSERT_TRUE(icons) << icons.error().message;
  ASSERT_EQ(icons->size(), 1u);
  EXPECT_TRUE((*icons)[0].data == icon_bitmap());
  const Expected<VersionResource> copied = version_from_pe(launcher);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(copied->data, *version);
}

TEST(LauncherResources, RefusesWhatCannotBeAddedAndLeavesTheImageAsItWas) {
  PeImage full = stub_with_resources();
  ASSERT_TRUE(append_section(full, ".a", 0, 1));
  ASSERT_TRUE(append_section(full, ".b", 0, 1));
  const ResourceSet icon{{IconImage{16, 16, 0, 1, 32, icon_bitmap()}}, std::nullopt};
  const struct {
    const char* what;
    PeImage image;
    ResourceSet resources;
    const char* error;
  } cases[] = {
      {"no image", stub_with_resources(), ResourceSet{}, "an icon group needs at least one image"},
      {"no room", full, icon, "cannot add the resource section: no room in the headers for another section"},
  };
  for (const auto& c : cases) {
    PeImage image = c.image;
    EXPECT_EQ(failure_of(add_resource_section(image, c.resources)), c.error) << c.what;
    EXPECT_EQ(image.headers.sections.size(), c.image.headers.sections.size()) << c.what;
    EXPECT_EQ(image.headers.sections[1].name, ".rsrc") << c.what;
  }
}

}  // namespace
