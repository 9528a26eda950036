/*
 * Checks how two Windows paths are joined and how a path is split into components, on plain text
 * without touching a file system. What a join does depends on how the second path begins: a
 * relative one is appended, one with a drive or server replaces the first, and one with only a
 * leading separator keeps just the first one's drive or share. Neither operation tidies its input,
 * so "." and ".." components come out as they went in.
 */
#include "payload/path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "payload/utf.h"

using namespace payload;

namespace {

// Joins in UTF-16 and converts to UTF-8, so that expected values are plain literals and failures
// print readably. The conversion is lossy, so tests of unpaired surrogates compare the UTF-16
// result directly.
std::string joined(std::u16string_view base, std::u16string_view relative) {
  return utf16_to_utf8_lossy(join_path(base, relative));
}

TEST(PathJoin, AppendsWithOneSeparatorAndNoNormalisation) {
  const struct {
    std::u16string_view base, relative;
    const char* out;
  } cases[] = {
      {u"C:\\Users\\me\\AppData\\Local", u"vantoria", "C:\\Users\\me\\AppData\\Local\\vantoria"},
      {u"C:\\Local\\", u"vantoria", "C:\\Local\\vantoria"},
      {u"C:\\Local/", u"vantoria", "C:\\Local/vantoria"},
      {u"C:\\", u"vantoria", "C:\\vantoria"},
      {u"C:", u"vantoria", "C:\\vantoria"},
      {u"C:\\v", u".\\app.exe", "C:\\v\\.\\app.exe"},
      {u"C:\\v", u"a/b\\..\\c.txt", "C:\\v\\a/b\\..\\c.txt"},
      {u"C:\\v", u"", "C:\\v\\"},
      {u"C:\\v\\\\", u"x", "C:\\v\\\\x"},
      {u"", u"x\\y", "x\\y"},
      {u"\\\\server\\share", u"x", "\\\\server\\share\\x"},
  };
  // A backslash is added only where the base does not already end in a separator of either kind:
  // "C:\Local/" keeps its slash, and the two at the end of "C:\v\\" both stay. An empty base adds
  // none, and an empty second path still leaves one at the end.
  for (const auto& c : cases) {
    EXPECT_EQ(joined(c.base, c.relative), c.out) << c.out;
  }
}

TEST(PathJoin, AbsoluteSecondReplacesTheFirst) {
  const struct {
    std::u16string_view relative;
    const char* out;
  } cases[] = {
      {u"D:\\other\\x.exe", "D:\\other\\x.exe"},
      {u"d:x.exe", "d:x.exe"},
      {u"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {u"//server/share/x", "//server/share/x"},
      {u"\\\\?\\D:\\x", "\\\\?\\D:\\x"},
  };
  // "d:x.exe" has a drive but no root, and that is enough to drop the base.
  for (const auto& c : cases) {
    EXPECT_EQ(joined(u"C:\\Users\\me", c.relative), c.out) << c.out;
  }
}

TEST(PathJoin, RootedSecondKeepsOnlyTheDriveOfTheFirst) {
  const struct {
    std::u16string_view base, relative;
    const char* out;
  } cases[] = {
      {u"C:\\Users\\me", u"\\Windows\\x.exe", "C:\\Windows\\x.exe"},
      {u"c:\\Users\\me", u"/x", "c:/x"},
      {u"\\\\server\\share\\dir\\sub", u"\\x", "\\\\server\\share\\x"},
      {u"\\\\server\\share", u"\\x", "\\\\server\\share\\x"},
      {u"\\\\?\\C:\\Users\\me", u"\\x", "\\\\?\\C:\\x"},
      {u"\\\\?\\UNC\\server\\share\\dir", u"\\x", "\\\\?\\UNC\\server\\share\\x"},
      {u"\\\\.\\pipe\\name", u"\\x", "\\\\.\\pipe\\x"},
      {u"relative\\dir", u"\\x", "\\x"},
      {u"\\rooted\\dir", u"\\x", "\\x"},
  };
  // The second path keeps its own separator, so "c:\Users\me" with "/x" gives "c:/x". For a share,
  // server and share names together act as the drive. A base with no drive at all contributes
  // nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(joined(c.base, c.relative), c.out) << c.out;
  }
}

// Windows file names may hold surrogates without a partner. Replacing one would make the path name
// a different file, so both halves must come through unchanged.
TEST(PathJoin, KeepsUnpairedSurrogatesOfEitherSide) {
  const std::u16string base = u"C:\\Users\\x\xD800y";
  const std::u16string relative = u"\xDC00.exe";
  EXPECT_EQ(join_path(base, relative), u"C:\\Users\\x\xD800y\\\xDC00.exe");
  EXPECT_EQ(join_path(base, u"vantoria"), u"C:\\Users\\x\xD800y\\vantoria");
}

// Every separator ends a component, so the empty and "." ones stay for the caller.
TEST(PathComponents, SplitAtBothSeparatorsKeepingEmptyAndDotOnes) {
  const struct {
    std::string_view path;
    std::vector<std::string_view> components;
  } cases[] = {
      {"", {""}},         {"a", {"a"}},       {"a\\b/c", {"a", "b", "c"}},
      {"\\a", {"", "a"}}, {"a\\", {"a", ""}}, {"a//.\\b", {"a", "", ".", "b"}},
      {"..", {".."}},     {"/", {"", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_components(c.path), c.components) << c.path;
    // The table is pure ASCII, so widening byte by byte gives the same text in UTF-16 and one
    // table serves both overloads. The string is a named variable because the views in `parts`
    // point into it.
    const std::u16string wide(c.path.begin(), c.path.end());
    const std::vector<std::u16string_view> parts = path_components(std::u16string_view(wide));
    // Stops the test on a wrong count, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(parts.size(), c.components.size()) << c.path;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(std::string(parts[i].begin(), parts[i].end()), c.components[i]) << c.path;
    }
  }
}

}  // namespace
