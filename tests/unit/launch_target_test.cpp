#include "pack/launch_target.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe_builder.h"

using namespace pack;

namespace {

constexpr std::uint16_t x64 = 0x8664, executable = 0x0022, dll = 0x2000;

// An "MZ" header whose e_lfanew points at `pe_offset`, with the "PE\0\0" signature there and
// then a file header of `machine` and `characteristics`, as far as `size` holds them.
Bytes program(std::size_t pe_offset = 0x80, std::size_t size = 0x200, std::uint16_t machine = x64,
              std::uint16_t characteristics = executable) {
  return pe_file({.pe_offset = pe_offset,
                  .machine = machine,
                  .characteristics = characteristics,
                  .head_only = true,
                  .size = size});
}

TEST(LaunchTarget, OnlyAProgramWindowsStartsDirectly) {
  std::vector<unsigned char> no_signature = program();
  // 0x81 is the 'E' of the signature at the default offset 0x80, so the "MZ" header and e_lfanew
  // stay valid.
  no_signature[0x81] = 'X';
  std::vector<unsigned char> text(100, 'a');
  const struct {
    const char* name;
    std::vector<unsigned char> head;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {".\\app.exe", program(), nullptr},
      {".\\bin\\APP.EXE", program(0x40, 0x44), nullptr},  // the signature right after the header, no more
      {".\\tool.com", program(), nullptr},
      {".\\x86.exe", program(0x80, 0x200, 0x14C), nullptr},
      {".\\arm64.exe", program(0x80, 0x200, 0xAA64), nullptr},
      {".\\machine-only.exe", program(0x40, 0x46), nullptr},  // the file header cut after its machine
      {".\\readme.txt", text, "does not begin with an \"MZ\" header"},
      {".\\empty.exe", {}, "does not begin with an \"MZ\" header"},
      {".\\short.exe", {'M', 'Z', 0, 0}, "cut short"},
      {".\\dos.exe", no_signature, "no \"PE\" signature"},
      {".\\far.exe", program(0x1000, 0x200), "no \"PE\" signature"},  // pointing past the end
      {".\\huge.exe", program(0xFFFFFFFF, 0x200), "no \"PE\" signature"},
      {".\\run.bat", program(), "batch file"},
      {".\\run.CMD", text, "batch file"},
      {".\\library.exe", program(0x80, 0x200, x64, executable | dll), "it is a DLL"},
      {".\\arm32.exe", program(0x80, 0x200, 0x1C4), "(machine type 0x01C4)"},
      {".\\itanium.exe", program(0x80, 0x200, 0x200), "(machine type 0x0200)"},
      {".\\unknown.exe", program(0x80, 0x200, 0), "(machine type 0x0000)"},
      {".\\cut-machine.exe", program(0x40, 0x46, 0x1C4), "(machine type 0x01C4)"},
  };
  for (const auto& c : cases) {
    const Expected<void> fits = launch_target_fault(c.name, c.head);
    if (!c.reason) {
      EXPECT_TRUE(fits) << c.name << ": " << fits.error().message;
    } else {
      ASSERT_FALSE(fits) << c.name;
      // Only a part of the message is compared, so the text around the reason can change without
      // breaking the table.
      EXPECT_NE(fits.error().message.find(c.reason), std::string::npos)
          << c.name << ": " << fits.error().message;
    }
  }
}

}  // namespace
