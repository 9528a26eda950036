// The packer's naming rules: what it stores, what it refuses, and the format's size limits.
#include "pack/pack_names.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "payload/bin_reader.h"

using namespace payload;
using namespace pack;

namespace {

// Runs `make` and gives the message of its failure. An accepted result becomes "(accepted)", which
// matches no expected reason, so a name let through by mistake fails the comparison and is
// readable in the output.
std::string refusal(const auto& make) {
  const auto made = make();
  return made ? "(accepted)" : made.error().message;
}

TEST(PackNames, StoresDotBackslashFormThatTheReaderAccepts) {
  const struct {
    const char* relative;
    const char* stored;
  } cases[] = {
      {"a.txt", ".\\a.txt"},
      {"sub/dir/f", ".\\sub\\dir\\f"},
      {".hidden/.x", ".\\.hidden\\.x"},
      {"caf\xC3\xA9/\xF0\x9F\x98\x80.txt", ".\\caf\xC3\xA9\\\xF0\x9F\x98\x80.txt"},
      {"with space/a.b.c", ".\\with space\\a.b.c"},
  };
  for (const auto& c : cases) {
    // The result is dereferenced unchecked, so this table may hold only names that are accepted.
    // Each "/" turns into a backslash and ".\" goes in front: "sub/dir/f" is stored as
    // ".\sub\dir\f".
    const std::string stored = *stored_name(c.relative);
    EXPECT_EQ(stored, c.stored) << c.relative;
    EXPECT_TRUE(is_safe_relative_name(stored)) << stored;
  }
}

// A backslash or colon is an ordinary character in a Linux file name, but Windows takes the first
// as a separator and the second as a drive or stream mark. "a\b" would therefore unpack as file b
// in folder a.
TEST(PackNames, RefusesNamesWindowsWouldReadOtherwise) {
  const struct {
    std::string relative;
    const char* reason;
  } cases[] = {
      {"bad\xFF.txt", "not valid UTF-8"},
      {"sub/\xC0\xAF", "not valid UTF-8"},      // overlong "/"
      {"\xED\xA0\x80.txt", "not valid UTF-8"},  // a surrogate encoded in UTF-8
      {"trunc\xE2\x82", "not valid UTF-8"},     // cut-short sequence
      {"a\\b", "\"\\\""},
      {"dir\\..\\x/f", "\"\\\""},
      {"a:b", "\":\""},
      {"file.txt:stream", "\":\""},
      {"...", "dots only"},
      {"sub/..../f", "dots only"},
  };
  for (const auto& c : cases) {
    // Only a part of the message is looked for, so its remaining words may change without touching
    // this table.
    EXPECT_NE(refusal([&] { return stored_name(c.relative); }).find(c.reason), std::string::npos)
        << c.relative << ": " << refusal([&] { return stored_name(c.relative); });
  }
}

TEST(PackNames, LaunchTargetIsStoredLikeTheFileItNames) {
  // The folder as given (made absolute) and as resolved through a link.
  const std::vector<std::filesystem::path> roots = {"/home/me/app", "/data/app"};
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"app.exe", ".\\app.exe"},
      {"./app.exe", ".\\app.exe"},
      {".\\app.exe", ".\\app.exe"},
      {"bin\\app.exe", ".\\bin\\app.exe"},
      {"bin/./app.exe", ".\\bin\\app.exe"},
      {"x/../app.exe", ".\\app.exe"},
      {"../app/bin/app.exe", ".\\bin\\app.exe"},
      {"/home/me/app/bin/app.exe", ".\\bin\\app.exe"},
      {"/data/app/app.exe", ".\\app.exe"},
      {"/home/me/app/../app/app.exe", ".\\app.exe"},
  };
  // A relative target is taken from the folder being packed and its dot components are resolved
  // before the comparison: "../app/bin/app.exe" leaves /home/me/app, comes back into it and is
  // stored as ".\bin\app.exe". An absolute one may lie below either root.
  for (const auto& c : cases) EXPECT_EQ(*stored_name_of_target(c.given, roots), c.stored) << c.given;

  const struct {
    const char* given;
    const char* reason;
  } refused[] = {
      {"", "it is empty"},
      {"./", "it names a folder"},
      {"/home/me/app", "it names a folder"},
      {"/abs/app.exe", "it lies outside the folder being packed"},
      {"\\app.exe", "it lies outside the folder being packed"},
      {"../app.exe", "it lies outside the folder being packed"},
      {"/home/me/application/app.exe", "it lies outside the folder being packed"},
      {"C:\\app.exe", "\":\""},
      {"bin/", "it names a folder"},
      {"app\xFF.exe", "not valid UTF-8"},
      {"aux.exe", "is a device"},
  };
  // Whole components are compared, not characters: /home/me/application begins with the text of
  // /home/me/app and is still outside. "C:\app.exe" fails on its colon, while "\app.exe" counts as
  // rooted and so as outside.
  for (const auto& c : refused) {
    const std::string why = refusal([&] { return stored_name_of_target(c.given, roots); });
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.given << ": " << why;
  }
}

TEST(PackNames, EntrySizesAreBoundByTheThirtyTwoBitFields) {
  // A true result means that both sizes fit. The limit itself is allowed: 0xFFFFFFFF is the
  // largest value a 32-bit field can hold.
  EXPECT_TRUE(entry_size_fault(0, 0));
  EXPECT_TRUE(entry_size_fault(0xFFFFFFFF, 0xFFFFFFFF));
  // One byte more, 0x100000000, would be stored as 0 in 32 bits. The other size stays at 12, so
  // the message has to name the one that is too large.
  EXPECT_EQ(refusal([] { return entry_size_fault(0x100000000, 12); }),
            "the stored name takes 4294967296 bytes, more than the image format's limit of 4294967295");
  EXPECT_EQ(refusal([] { return entry_size_fault(12, 0x100000000); }),
            "compressed, the file takes 4294967296 bytes, more than the image format's limit of 4294967295");
  EXPECT_FALSE(entry_size_fault(~0ull, ~0ull));
}

TEST(PackNames, PrintableEscapesWhatATerminalCannotShow) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"plain/path.txt", "plain/path.txt"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"a\xFF"
       "b",
       "a\\xFFb"},
      {"cut\xE2\x82", "cut\\xE2\\x82"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"line\nbreak\x1B", "line\\x0Abreak\\x1B"},
      // no quotes around it, so backslashes and quotes stay; a tab is a control like any other
      {"a\\b \"c\" 'd'\t", "a\\b \"c\" 'd'\\x09"},
      // C1 controls and format characters pass, as does every whole sequence; DEL does not
      {"\xF0\x9F\x98\x80\xC3\xA9x\x7F", "\xF0\x9F\x98\x80\xC3\xA9x\\x7F"},
      {"\xC2\x85\xE2\x80\xAE", "\xC2\x85\xE2\x80\xAE"},
      // overlong, stray continuation, beyond U+10FFFF
      {"\xC0\xAF\x80\xF4\x90\x80\x80", "\\xC0\\xAF\\x80\\xF4\\x90\\x80\\x80"},
      // a cut sequence before a whole one
      {"\xE2\x82\xC3\xA9", "\\xE2\\x82\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

}  // namespace
