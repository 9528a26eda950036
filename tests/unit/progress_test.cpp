/*
 * Checks the texts shown while packing and after it: sizes, the progress line, the closing line
 * and the note on the output's name. The functions are called with plain numbers and names, with
 * elapsed time as an argument, so no clock or real file is involved. Progress and closing lines
 * are compared whole, spaces included, while notes are compared by their start.
 */
#include "pack/progress.h"

#include <gtest/gtest.h>

#include "pack/pack_names.h"

using namespace payload;
using namespace pack;

namespace {

TEST(Progress, SizesRatesAndTimeLeft) {
  EXPECT_EQ(byte_size(0), "0 B");
  EXPECT_EQ(byte_size(1023), "1023 B");
  EXPECT_EQ(byte_size(1024), "1.0 KiB");
  EXPECT_EQ(byte_size(1536), "1.5 KiB");
  EXPECT_EQ(byte_size(1048575), "1.0 MiB");  // not "1024.0 KiB"
  EXPECT_EQ(byte_size(400ull << 20), "400.0 MiB");
  EXPECT_EQ(byte_size(5ull << 40), "5.0 TiB");
  // TiB is the largest unit, so the number grows instead: 2^64 / 2^40 = 16777216.
  EXPECT_EQ(byte_size(~0ull), "16777216.0 TiB");

  // The rate is done / seconds and the time left is the rest at that rate: 100 MiB in 4 s is 25
  // MiB/s, and 300 MiB more take 12 s. Both are left out when too little time or data has gone by.
  // The percentage is rounded down, and a total of 0 counts as 100% without a division.
  const struct {
    std::uint64_t done, total;
    double seconds;
    bool bar;
    const char* text;
  } cases[] = {
      {0, 400ull << 20, 0.1, false, "  0%  0 B of 400.0 MiB"},
      {100ull << 20, 400ull << 20, 4, false, " 25%  100.0 MiB of 400.0 MiB, 25.0 MiB/s, 12 s left"},
      {100ull << 20, 400ull << 20, 4, true,
       "[######------------------]  25%  100.0 MiB of 400.0 MiB, 25.0 MiB/s, 12 s left"},
      {1ull << 20, 400ull << 20, 10, false, "  0%  1.0 MiB of 400.0 MiB"},  // too little to go by
      {4ull << 20, 400ull << 20, 40, false, "  1%  4.0 MiB of 400.0 MiB, 102.4 KiB/s, 66 min 00 s left"},
      {200ull << 20, 400ull << 20, 0.5, false, " 50%  200.0 MiB of 400.0 MiB"},
      {400ull << 20, 400ull << 20, 8, true,
       "[########################] 100%  400.0 MiB of 400.0 MiB, 50.0 MiB/s"},
      {0, 0, 1, false, "100%  0 B of 0 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_text(c.done, c.total, c.seconds, c.bar), c.text);
}

TEST(Progress, ClosingLineInCorrectGrammar) {
  EXPECT_EQ(closing_text(1, 10, "out.bin", 20, 0.04), "packed 1 file (10 B) into out.bin (20 B) in 0.0 s");
  EXPECT_EQ(closing_text(0, 0, "e.bin", 16, 0.01), "packed 0 files (0 B) into e.bin (16 B) in 0.0 s");
  EXPECT_EQ(closing_text(336, 400ull << 20, "a b/MyApp.bin", 120ull << 20, 29.26),
            "packed 336 files (400.0 MiB) into a b/MyApp.bin (120.0 MiB) in 29.3 s");
}

// The names the launcher starts in another mode under, and only those, as the launcher
// decides: by the file name's ending, ASCII letter case aside.
TEST(Progress, NoteOnANameThatChangesTheLaunchersMode) {
  const struct {
    const char* output;
    const char* note;  // the start of the note, or "" for none
  } cases[] = {
      {"out/MyApp Uninstall.exe",
       "note: a launcher whose name ends in \"install.exe\" starts in installer mode"},
      {"INSTALL.EXE", "note: a launcher whose name ends in \"install.exe\""},
      {"HELPQS.EXE", "note: a launcher whose name ends in \"qs.exe\" starts in quick-support mode"},
      {"a b/qs.exe", "note: a launcher whose name ends in \"qs.exe\""},
      {"MyApp.exe", ""},
      {"MyApp install.exe.bak", ""},
      {"MyApp install.ex", ""},
      {"MyApp in\xc5\xbftall.exe", ""},  // LATIN SMALL LETTER LONG S: the launcher folds A-Z alone
  };
  for (const auto& c : cases) {
    const std::string note = launcher_name_note(path_from_utf8(c.output));
    // Any text starts with "", so the second half is what demands an empty note where none is
    // expected.
    EXPECT_TRUE(note.starts_with(c.note) && note.empty() == !*c.note) << c.output << ": " << note;
  }
}

}  // namespace
