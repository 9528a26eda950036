/*
 * Checks that Ctrl+C and Ctrl+Break are ignored, while close, logoff, shutdown and numbers that
 * stand for no known event, such as 3, are not.
 */
#include "launcher/console_control.h"

#include <gtest/gtest.h>

using namespace launcher;

namespace {

TEST(ConsoleControl, OnlyTheInterruptKeysAreLeftToTheProgram) {
  const struct {
    std::uint32_t event;
    bool ignored;
  } cases[] = {
      {control_c_event, true},       {control_break_event, true},     {control_close_event, false},
      {control_logoff_event, false}, {control_shutdown_event, false}, {3, false},
      {0xFFFFFFFF, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ignores_console_event(c.event), c.ignored) << c.event;
}

}  // namespace
