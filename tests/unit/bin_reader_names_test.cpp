/*
 * Checks which entry names and launch targets a payload image may carry. A table first puts names
 * straight to is_safe_relative_name; the later tests build whole images in memory and parse them,
 * so they also show that the parser applies the rule to names and target alike. Refused images are
 * compared by their complete fatal message, accepted ones by the parsed fields.
 */
#include <gtest/gtest.h>

#include "image_builder.h"
#include "payload/bin_reader.h"
#include "payload/debug_form.h"
#include "payload/utf.h"

using namespace payload;

namespace {

// Any 32 bytes fill the digest field; these tests never compare it with content.
const std::string digest(32, 'a');

// Rows with an embedded NUL give their length explicitly, because a string_view made from a plain
// literal would stop at the NUL: ".\AUX", the NUL and ".txt" are 5 + 1 + 4 = 10 bytes. Many
// refused rows have a harmless neighbour, such as "com1" beside "com10" or ".." beside "a..b", so
// that a rule made too broad fails here as well.
TEST(SafeRelativeName, RefusesWhatWouldLeaveTheInstallDirectory) {
  const struct {
    std::string_view name;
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
      // Control characters: every system call stops at a NUL, so the name the checks see
      // would not be the one the file system gets.
      {std::string_view(".\\AUX\0.txt", 10), false},
      {std::string_view(".\\COM1\0.txt", 11), false},
      {std::string_view(".\\..\0a\\..\0b\\evil.txt", 20), false},
      {std::string_view(".\\app.exe\0", 10), false},
      {".\\tab\there", false},
      {".\\line\nbreak", false},
      {".\\bell\x07", false},
      {".\\unit\x1f", false},
      {".\\space ok", true},
      {".\\del\x7f", true},
      {".\\console\\auxiliary.txt", true},
      {".\\com10", true},
  };
  // The debug form keeps control characters visible in the failure output.
  for (const auto& c : cases)
    EXPECT_EQ(is_safe_relative_name(c.name), c.safe) << debug_form(utf8_to_utf16(c.name));
}

TEST(BinReaderNames, UnsafeNamesAndTargetsAreMalformedImages) {
  ImageBuilder name;
  // A good entry comes first, so the refusal has to come from checking a later name too.
  name.magic().entry(".\\ok.txt", "", digest).entry("..\\..\\evil.txt", "", digest).magic().raw(".\\ok.exe");
  EXPECT_EQ(
      fatal_message_of(name.bytes),
      "payload entry name \"..\\\\..\\\\evil.txt\" is not a relative path inside the install directory");

  ImageBuilder target;
  // With a valid entry list, only the drive in the target can cause the refusal.
  target.magic().entry(".\\ok.txt", "", digest).magic().raw("C:\\Windows\\x.exe");
  EXPECT_EQ(fatal_message_of(target.bytes),
            "payload launch target \"C:\\\\Windows\\\\x.exe\" is not a relative path inside the install "
            "directory");

  // The name is shown in its debug form, so a crafted name cannot forge the report's line.
  ImageBuilder control;
  // The leading backslash already makes the name unsafe; the line break and the bytes E2 80 AE
  // (U+202E, which reverses the display direction) are there to be escaped in the message.
  control.magic().entry("\\x\n\xE2\x80\xAE", "", digest).magic();
  EXPECT_EQ(fatal_message_of(control.bytes),
            "payload entry name \"\\\\x\\n\\u{202e}\" is not a relative path inside the install directory");
}

TEST(BinReaderNames, ControlCharactersInTheTargetAndNamesAreMalformedImages) {
  // Views with explicit lengths carry the NUL and what follows it: ".\run.bat", the NUL and ".exe"
  // are 9 + 1 + 4 = 14 bytes. Cut at the NUL, that target would be a batch file, although its full
  // text ends in ".exe".
  const struct {
    std::string_view name;
    std::string_view target;
    const char* message;
  } cases[] = {
      {std::string_view(".\\NUL\0.txt", 10), ".\\ok.exe",
       "payload entry name \".\\\\NUL\\0.txt\" is not a relative path inside the install directory"},
      {".\\ok.exe", std::string_view(".\\run.bat\0.exe", 14),
       "payload launch target \".\\\\run.bat\\0.exe\" is not a relative path inside the install directory"},
      {".\\ok.exe", std::string_view(".\\app.exe\0", 10),
       "payload launch target \".\\\\app.exe\\0\" is not a relative path inside the install directory"},
  };
  for (const auto& c : cases) {
    ImageBuilder b;
    // Building the string from the view copies its full length, NUL included; going through a char
    // pointer would lose the tail under test.
    b.magic().entry(std::string(c.name), "", digest).magic().raw(std::string(c.target));
    EXPECT_EQ(fatal_message_of(b.bytes), c.message);
  }
}

TEST(BinReaderNames, ALaunchTargetLongerThanACommandLineIsRefused) {
  // 32767 UTF-16 units is the most; a character beyond U+FFFF takes two.
  const std::string longest = ".\\" + std::string(32765, 'a');
  // Two magics in a row make an empty entry list, so everything after them is the launch target.
  ImageBuilder fits;
  fits.magic().magic().raw(longest);
  // The size is in bytes, which equals the UTF-16 units here because the target is all ASCII: 2 +
  // 32765 = 32767.
  EXPECT_EQ(parsed(fits.bytes).launch_target.size(), 32767u);

  ImageBuilder one_more;
  one_more.magic().magic().raw(longest + "b");
  EXPECT_EQ(
      fatal_message_of(one_more.bytes),
      "payload launch target is 32768 UTF-16 units long, more than a Windows command line holds (32767)");

  // The same target is 65540 bytes of UTF-8, so the 32770 in the message shows that units are
  // counted, not bytes or characters.
  ImageBuilder wide;  // 16385 characters of four bytes each are 32770 units
  std::string emoji;
  for (int i = 0; i < 16385; ++i) emoji += "\xF0\x9F\x98\x80";
  wide.magic().magic().raw(emoji);
  EXPECT_EQ(
      fatal_message_of(wide.bytes),
      "payload launch target is 32770 UTF-16 units long, more than a Windows command line holds (32767)");
}

TEST(BinReaderNames, SafeNamesStillParse) {
  ImageBuilder b;
  // A name equal to the magic, and an empty one, must not be taken for the end of the list.
  b.magic().entry("", "", digest).entry("vantoria", "", digest).entry(".\\a..b\\.c", "", digest).magic();
  const BinReader r = parsed(b.bytes);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[2].name, ".\\a..b\\.c");
  EXPECT_EQ(r.launch_target, "");
}

}  // namespace
