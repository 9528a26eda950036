// The packer's own process: the processors it may run on, its arguments from Windows' UTF-16.
#include "pack/process.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <vector>

using namespace payload;
using namespace pack;

TEST(Process, UsableCoresAreThoseTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned pinned = usable_cores();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned, 1u);
}

TEST(Process, WindowsArgumentsMustBeValidUtf16) {
  const Expected<std::vector<std::string>> converted =
      arguments_from_utf16({u"-o", u"caf\u00e9 \U0001F600.exe", u""});
  ASSERT_TRUE(converted);
  EXPECT_EQ(*converted, (std::vector<std::string>{"-o", "caf\xC3\xA9 \xF0\x9F\x98\x80.exe", ""}));

  const struct {
    std::vector<std::u16string> args;
    const char* error;
  } cases[] = {
      {{u"app", u"a.exe", u"-o", u"x\xD800y.exe"},
       "argument 4 \"x\\uD800y.exe\" is not valid UTF-16: it holds the unpaired surrogate U+D800"},
      {{u"--install-name=\xDC00\U0001F600"},
       "argument 1 \"--install-name=\\uDC00\xF0\x9F\x98\x80\" is not valid UTF-16: it holds the unpaired "
       "surrogate U+DC00"},
      {{u"ok", u"end\xDBFF", u"\xDC01"},  // the first one at fault is named
       "argument 2 \"end\\uDBFF\" is not valid UTF-16: it holds the unpaired surrogate U+DBFF"},
  };
  for (const auto& c : cases) {
    const Expected<std::vector<std::string>> got = arguments_from_utf16(c.args);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().message, c.error);
  }
}
