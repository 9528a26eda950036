// Whole reads and writes over the packer's file layer: everything or a limit read, and failures that name the
// file.
#include "pack/pack_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pack_fixtures.h"

using namespace payload;
using namespace pack;

namespace fs = std::filesystem;

// The folder's name ends in the process id, so test processes running at the same time do not
// share files.
TEST(PackFiles, WriteAllThenReadAllWithAndWithoutALimit) {
  const fs::path base = fresh_folder("pack_files_");
  std::string text(200000, '\0');
  // Because 13 is odd, the bytes run through all 256 values, NUL included, before they repeat, so
  // a chunk that is dropped or moved is likely to show in the comparison.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 13);
  {
    const UniqueFd out(::open((base / "f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(out);
    ASSERT_TRUE(write_all(out.get(), text.data(), text.size(), base / "f"));
  }
  // A limit of 0 means read nothing, not read without limit; 1000 gives a prefix, and SIZE_MAX,
  // far above the file's size, gives the whole file.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1000}, text.size(), SIZE_MAX}) {
    SCOPED_TRACE(limit);
    const UniqueFd in(open_for_reading(base / "f"));
    ASSERT_TRUE(in);
    const Expected<std::vector<unsigned char>> got = read_all(in.get(), base / "f", limit);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(got->begin(), got->end()), text.substr(0, std::min(limit, text.size())));
  }
  const UniqueFd read_only(open_for_reading(base / "f"));
  // The descriptor is open but only for reading, so the system's own error text has to follow the
  // path.
  EXPECT_EQ(failure_of(write_all(read_only.get(), "x", 1, base / "f")),
            "cannot write " + (base / "f").string() + ": Bad file descriptor");
  const UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(failure_of(read_all(folder.get(), base)),
            "cannot read " + base.string() + ": it is not a regular file");
  fs::remove_all(base);
}

TEST(PackFiles, UsableCoresAreThoseTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  // The count is kept and the full mask put back before it is judged, so later tests are not left
  // on one core.
  const unsigned pinned = usable_cores();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned, 1u);
}

TEST(PackFiles, WindowsArgumentsMustBeValidUtf16) {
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
