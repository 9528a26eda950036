// A linked program given resources: its own bytes kept, the icon and version read back the
// way Windows finds them, the checksum right; a program that cannot take them refused.
#include "pack/program_resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/pe_image.h"
#include "pack_fixtures.h"
#include "pe_builder.h"

using namespace payload;
using namespace pack;

namespace {

ResourceSet icon_and_version() {
  VersionFields fields;
  fields.file_version = "0.1.0";
  fields.description = "vantoria-pack";
  Expected<std::vector<unsigned char>> version = build_version_info(fields);
  EXPECT_TRUE(version) << failure_of(version);
  return ResourceSet{{IconImage{16, 16, 0, 1, 32, icon_bitmap()}},
                     VersionResource{version ? *version : Bytes{}, 1033}};
}

// small_pe with its last section's raw data 0x10 bytes short of the file alignment: the new
// section must still begin on it.
Bytes short_last_section() {
  Bytes b = small_pe();
  put32(b, table + 40 + 16, 0x1F0);
  b.resize(0x7F0);
  return b;
}

TEST(ProgramResources, TheProgramKeepsItsBytesAndGainsTheIconVersionAndChecksum) {
  for (const Bytes& program : {small_pe(), short_last_section()}) {
    SCOPED_TRACE(program.size());
    const ResourceSet resources = icon_and_version();
    const Expected<std::vector<unsigned char>> out = with_resources(program, resources);
    ASSERT_TRUE(out) << failure_of(out);

    // Everything after the headers is the program's own, then the new section.
    ASSERT_GT(out->size(), program.size());
    EXPECT_TRUE(std::equal(program.begin() + 0x200, program.end(), out->begin() + 0x200));
    const Expected<std::vector<IconImage>> icons = icon_images_from_pe(*out);
    ASSERT_TRUE(icons) << failure_of(icons);
    ASSERT_EQ(icons->size(), 1u);
    EXPECT_EQ((*icons)[0].data, icon_bitmap());
    const Expected<VersionResource> version = version_from_pe(*out);
    ASSERT_TRUE(version) << failure_of(version);
    EXPECT_EQ(version->data, resources.version->data);

    Bytes zeroed = *out;
    const std::size_t checksum_at = opt + 64;
    put32(zeroed, checksum_at, 0);
    EXPECT_EQ(get32(*out, checksum_at), reference_checksum(zeroed));
    // What the build writes can still be signed and extended: it loads as it did before.
    const Expected<PeImage> again = load_pe_image(*out);
    ASSERT_TRUE(again) << failure_of(again);
    EXPECT_EQ(again->headers.sections.size(), 3u);
  }
}

TEST(ProgramResources, RefusesAProgramThatCannotTakeThemAndSaysWhy) {
  Bytes overlay = small_pe();
  overlay.push_back(0);
  const struct {
    const char* what;
    Bytes program;
    ResourceSet resources;
    const char* error;
  } cases[] = {
      {"not a program", Bytes(0x400, 0), icon_and_version(), "the program cannot take resources: "},
      {"data after its sections", overlay, icon_and_version(),
       "the program cannot take resources: it has data after its last section"},
      {"no icon", small_pe(), ResourceSet{}, "an icon group needs at least one image"},
  };
  for (const auto& c : cases) {
    const std::string error = failure_of(with_resources(c.program, c.resources));
    EXPECT_TRUE(error.starts_with(c.error)) << c.what << ": " << error;
  }
}

}  // namespace
