/*
 * Checks two text helpers for system messages: one_line joins the lines of a message into one, and
 * with_subject puts a name in place of its %1 inserts.
 */
#include "launcher/one_line.h"

#include <gtest/gtest.h>

using namespace launcher;

namespace {

// Line breaks and the spaces around them become a single space, or nothing at either end of the
// text. Spaces and tabs within a line stay.
TEST(OneLine, JoinsTheLinesOfASystemMessage) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"", ""},
      {"Access denied.", "Access denied."},
      {"Access denied.\r\n", "Access denied."},
      {"The first line.\r\nThe second line.\r\n", "The first line. The second line."},
      {"One.\r\n\r\nTwo.\nThree.\rFour.", "One. Two. Three. Four."},
      {"Indented \r\n   next", "Indented next"},
      {"  \r\nlead and trail \n ", "lead and trail"},
      {"two  spaces\tand a tab stay", "two  spaces\tand a tab stay"},
      {"\r\n\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line(c.text), c.line) << c.text;
}

// %10 is an insert of its own and not %1 followed by a zero, so it must stay.
TEST(OneLine, TheFirstInsertNamesTheSubject) {
  const struct {
    const char* text;
    const char* subject;
    const char* filled;
  } cases[] = {
      {"Bad EXE format for %1.", "C:\\app.dll", "Bad EXE format for C:\\app.dll."},
      {"No inserts.", "x", "No inserts."},
      {"%1 and %1", "a", "a and a"},
      {"%2 and %10 stay; %1 goes", "s", "%2 and %10 stay; s goes"},
      {"%1", "%1%1", "%1%1"},  // the subject is not read again
      {"ends in %", "s", "ends in %"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_subject(c.text, c.subject), c.filled) << c.text;
}

}  // namespace
