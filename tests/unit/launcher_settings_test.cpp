#include "payload/launcher_settings.h"

#include <gtest/gtest.h>

using namespace payload;

namespace {

TEST(LauncherSettings, RoundTrip) {
  for (const char* name : {"MyApp", "Hello Demo", "caf\xC3\xA9 \xE2\x98\x95", "a", "x.y", "..a"}) {
    const std::vector<unsigned char> bytes = settings_bytes({name});
    const Expected<LauncherSettings> parsed = parse_settings(bytes);
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().message;
    EXPECT_EQ(parsed->install_name, name);
    // The section's filler after the settings changes nothing.
    std::vector<unsigned char> padded = bytes;
    padded.resize(512, 0);
    EXPECT_TRUE(parse_settings(padded)) << name;
  }
  const std::vector<unsigned char> bytes = settings_bytes({"AB"});
  EXPECT_EQ(bytes, (std::vector<unsigned char>{'V', 'S', 'E', 'T', 0, 1, 0, 2, 'A', 'B'}));
}

TEST(LauncherSettings, RefusedInstallNames) {
  const struct {
    std::string name;
    const char* says;
  } cases[] = {
      {"", "empty component"},
      {".", "dots only"},
      {"..", "dots only"},
      {"a\\b", "folder separator"},
      {"a/b", "folder separator"},
      {"C:x", "drive or a data stream"},
      {"a<b", "does not allow"},
      {"a?", "does not allow"},
      {std::string("a\0b", 3), "control character"},
      {"tab\there", "control character"},
      {"name.", "ends in a dot"},
      {"name ", "ends in a space"},
      {"   ", "spaces only"},
      {"CON", "is a device"},
      {"com1.txt", "is a device"},
      {"\xFF\xFE", "not valid UTF-8"},
      {std::string(101, 'a'), "101 UTF-16 units long; at most 100"},
  };
  for (const auto& c : cases) {
    const Expected<void> checked = check_install_name(c.name);
    ASSERT_FALSE(checked) << c.name;
    EXPECT_NE(checked.error().message.find(c.says), std::string::npos) << checked.error().message;
  }
  EXPECT_TRUE(check_install_name(std::string(100, 'a')));
  EXPECT_TRUE(check_install_name("\xF0\x9F\x98\x80 apps"));
}

TEST(LauncherSettings, DamagedSectionsAreRefused) {
  const auto with = [](std::vector<unsigned char> bytes) { return parse_settings(bytes); };
  const struct {
    std::vector<unsigned char> bytes;
    const char* says;
  } cases[] = {
      {{}, "magic"},
      {{'V', 'S', 'E', 'T', 0, 1, 0}, "magic"},
      {{'v', 's', 'e', 't', 0, 1, 0, 0}, "magic"},
      {{'V', 'S', 'E', 'T', 0, 2, 0, 0}, "version 2"},
      {{'V', 'S', 'E', 'T', 0, 1, 0, 3, 'a', 'b'}, "runs past"},
      {{'V', 'S', 'E', 'T', 0, 1, 0, 1, 'a', 'b'}, "bytes follow"},
      {{'V', 'S', 'E', 'T', 0, 1, 0, 0}, "empty component"},
      {{'V', 'S', 'E', 'T', 0, 1, 0, 3, 'N', 'U', 'L'}, "is a device"},
  };
  for (const auto& c : cases) {
    const Expected<LauncherSettings> parsed = with(c.bytes);
    ASSERT_FALSE(parsed) << c.says;
    EXPECT_NE(parsed.error().message.find(c.says), std::string::npos) << parsed.error().message;
  }
}

}  // namespace
