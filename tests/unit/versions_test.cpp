#include "payload/versions.h"

#include <gtest/gtest.h>

using namespace payload;

namespace {

TEST(Versions, TheFolderNameIsTheIdentitysFirstHexDigits) {
  ImageIdentity image{};
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(0x0F + 0x1E * i);
  EXPECT_EQ(version_folder_name(image), u"0f2d4b6987a5");
  image[6] = 0;  // beyond the name: the same folder
  EXPECT_EQ(version_folder_name(image), u"0f2d4b6987a5");
  image[5] ^= 1;
  EXPECT_EQ(version_folder_name(image), u"0f2d4b6987a4");
  EXPECT_EQ(version_folder_name(ImageIdentity{}), u"000000000000");
}

TEST(Versions, OnlyOtherVersionsAndRenamedOnesAreCandidates) {
  const std::u16string current = u"0123456789ab";
  const struct {
    std::u16string_view name;
    bool candidate;
  } cases[] = {
      {u"ba9876543210", true},
      {u"0123456789ab", false},          // the current version
      {u"0123456789ab.removing", true},  // renamed for its removal: never started from
      {u"ba9876543210.removing", true},
      {u"0123456789AB", false},  // Windows' name of the current one; never made by a launcher
      {u"BA9876543210", false},
      {u"ba987654321", false},  // one digit short
      {u"ba98765432100", false},
      {u"ba987654321g", false},
      {u"my data", false},
      {u".removing", false},
      {u"ba9876543210.removing.removing", false},
      {u"ba9876543210.REMOVING", false},
      {u"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_other_version_name(c.name, current), c.candidate)
        << std::string(c.name.begin(), c.name.end());
}

TEST(Versions, EntriesThatMayNameTheMarker) {
  for (const char* name :
       {".\\.vantoria-version", ".\\.VANTORIA-VERSION. ", ".\\.vantoria-version\\inside.txt"})
    EXPECT_TRUE(may_name_version_marker(name)) << name;
  for (const char* name : {".\\data\\.vantoria-version", ".\\.vantoria-versions", ".\\app.exe"})
    EXPECT_FALSE(may_name_version_marker(name)) << name;
}

}  // namespace
