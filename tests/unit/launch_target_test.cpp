#include "launch_target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// An "MZ" header whose e_lfanew points at `pe_offset`, with the "PE\0\0" signature there.
std::vector<unsigned char> program(std::size_t pe_offset = 0x80, std::size_t size = 0x200) {
  std::vector<unsigned char> bytes(size);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<unsigned char>(pe_offset >> (8 * i));
  if (pe_offset + 4 <= size) {
    bytes[pe_offset] = 'P';
    bytes[pe_offset + 1] = 'E';
  }
  return bytes;
}

TEST(LaunchTarget, OnlyAProgramWindowsStartsDirectly) {
  std::vector<unsigned char> no_signature = program();
  no_signature[0x81] = 'X';
  std::vector<unsigned char> text(100, 'a');
  const struct {
    const char* name;
    std::vector<unsigned char> head;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {".\\app.exe", program(), nullptr},
      {".\\bin\\APP.EXE", program(0x40, 0x44), nullptr},  // the signature right after the header
      {".\\tool.com", program(), nullptr},
      {".\\readme.txt", text, "does not begin with an \"MZ\" header"},
      {".\\empty.exe", {}, "does not begin with an \"MZ\" header"},
      {".\\short.exe", {'M', 'Z', 0, 0}, "cut short"},
      {".\\dos.exe", no_signature, "no \"PE\" signature"},
      {".\\far.exe", program(0x1000, 0x200), "no \"PE\" signature"},  // pointing past the end
      {".\\huge.exe", program(0xFFFFFFFF, 0x200), "no \"PE\" signature"},
      {".\\run.bat", program(), "batch file"},
      {".\\run.CMD", text, "batch file"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> fault = launch_target_fault(c.name, c.head);
    if (!c.reason) {
      EXPECT_EQ(fault, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(fault) << c.name;
      EXPECT_NE(fault->find(c.reason), std::string::npos) << c.name << ": " << *fault;
    }
  }
}

}  // namespace
