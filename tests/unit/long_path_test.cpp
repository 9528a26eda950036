#include "payload/long_path.h"

#include <gtest/gtest.h>

using namespace payload;

namespace {

// A ".." stops at the root: C:\..\..\a gives C:\a, and on a network path the server and share stay
// in place. A separator at the end is kept, and none is added where there was none.
TEST(LongPath, FullPathsTakeTheExtendedLengthForm) {
  const struct {
    const char16_t* path;
    const char16_t* extended;
  } cases[] = {
      {u"C:\\users\\me\\AppData\\Local\\vantoria\\.\\app.exe",
       u"\\\\?\\C:\\users\\me\\AppData\\Local\\vantoria\\app.exe"},
      {u"c:\\a\\b", u"\\\\?\\c:\\a\\b"},
      {u"C:\\", u"\\\\?\\C:\\"},
      {u"C:/a/./b//c", u"\\\\?\\C:\\a\\b\\c"},
      {u"C:\\a\\b\\..\\c", u"\\\\?\\C:\\a\\c"},
      {u"C:\\..\\..\\a", u"\\\\?\\C:\\a"},
      {u"C:\\a\\dir\\", u"\\\\?\\C:\\a\\dir\\"},
      {u"C:\\a\\.\\", u"\\\\?\\C:\\a\\"},
      {u"\\\\server\\share\\dir\\file", u"\\\\?\\UNC\\server\\share\\dir\\file"},
      {u"//server/share/./dir/../file", u"\\\\?\\UNC\\server\\share\\file"},
      {u"\\\\server\\share\\..\\..\\x", u"\\\\?\\UNC\\server\\share\\x"},
      {u"\\\\server\\share", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\server\\share\\", u"\\\\?\\UNC\\server\\share\\"},
      // Already extended: taken literally by the file system, so only "." components go.
      {u"\\\\?\\C:\\a\\.\\b", u"\\\\?\\C:\\a\\b"},
      {u"\\\\?\\C:\\users\\x\\vantoria\\.\\.\\app.exe", u"\\\\?\\C:\\users\\x\\vantoria\\app.exe"},
      {u"\\\\?\\C:\\a\\.", u"\\\\?\\C:\\a"},
      {u"\\\\?\\C:\\a\\.\\", u"\\\\?\\C:\\a\\"},
      {u"\\\\?\\C:\\a\\..\\b", u"\\\\?\\C:\\a\\..\\b"},
      {u"\\??\\C:\\.\\x", u"\\??\\C:\\x"},
      {u"\\\\?\\UNC\\server\\share\\x", u"\\\\?\\UNC\\server\\share\\x"},
      // Another device form, or not a full path: left as it is.
      {u"\\\\.\\pipe\\x", u"\\\\.\\pipe\\x"},
      {u"\\??\\C:\\x", u"\\??\\C:\\x"},
      {u"relative\\x", u"relative\\x"},
      {u"\\rooted\\x", u"\\rooted\\x"},
      {u"C:drive-relative", u"C:drive-relative"},
      {u"\\\\server", u"\\\\server"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    // The path is UTF-16, which a narrow stream does not print as text, so a failure shows its
    // length instead.
    EXPECT_TRUE(extended_length_path(c.path) == c.extended) << std::u16string_view(c.path).size();
  }
}

}  // namespace
