#include <gtest/gtest.h>

#include "bin_reader.h"
#include "image_builder.h"

namespace {

const std::string digest(32, 'a');

TEST(SafeRelativeName, RefusesWhatWouldLeaveTheInstallDirectory) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"", true},
      {"vantoria", true},
      {".\\app.exe", true},
      {".\\sub\\dir\\file.txt", true},
      {".", true},
      {".\\.\\a", true},
      {".hidden", true},
      {"a..b", true},
      {"..a\\b..", true},
      {". .", true},
      {"dir\\", true},
      {"a\\\\b", true},  // an empty component stays below the first one
      {"..", false},
      {"...", false},
      {"..\\..\\evil.txt", false},
      {".\\a\\..\\..\\x", false},
      {".\\a\\....", false},
      {"a/../b", false},
      {"./..", false},
      {"\\x", false},
      {"/x", false},
      {"\\\\server\\share\\x", false},
      {"\\\\?\\C:\\x", false},
      {"//?/c/x", false},
      {"C:\\x", false},
      {"C:x", false},
      {"c:", false},
      {".\\file.txt:stream", false},
      {".\\file.txt::$DATA", false},
      {":", false},
      // Components Windows opens as devices, anywhere in the name.
      {"AUX", false},
      {".\\CON", false},
      {".\\bin\\nul.txt", false},
      {".\\aux.tar.gz", false},
      {".\\com1\\x.txt", false},
      {"dir/LPT\xC2\xB2", false},
      {".\\CONIN$", false},
      {".\\conout$.log", false},
      {".\\Nul. .\\x", false},
      {".\\console\\auxiliary.txt", true},
      {".\\com10", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_relative_name(c.name), c.safe) << c.name;
}

TEST(BinReaderNames, UnsafeNamesAndTargetsAreMalformedImages) {
  ImageBuilder name;
  name.magic().entry(".\\ok.txt", "", digest).entry("..\\..\\evil.txt", "", digest).magic().raw(".\\ok.exe");
  EXPECT_EQ(
      fatal_message_of(name.bytes),
      "payload entry name \"..\\\\..\\\\evil.txt\" is not a relative path inside the install directory");

  ImageBuilder target;
  target.magic().entry(".\\ok.txt", "", digest).magic().raw("C:\\Windows\\x.exe");
  EXPECT_EQ(fatal_message_of(target.bytes),
            "payload launch target \"C:\\\\Windows\\\\x.exe\" is not a relative path inside the install "
            "directory");

  // The name is shown in its debug form, so a crafted name cannot forge the report's line.
  ImageBuilder control;
  control.magic().entry("\\x\n\xE2\x80\xAE", "", digest).magic();
  EXPECT_EQ(fatal_message_of(control.bytes),
            "payload entry name \"\\\\x\\n\\u{202e}\" is not a relative path inside the install directory");
}

TEST(BinReaderNames, SafeNamesStillParse) {
  ImageBuilder b;
  b.magic().entry("", "", digest).entry("vantoria", "", digest).entry(".\\a..b\\.c", "", digest).magic();
  const BinReader r = parsed(b.bytes);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[2].name, ".\\a..b\\.c");
  EXPECT_EQ(r.launch_target, "");
}

}  // namespace
