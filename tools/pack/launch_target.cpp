#include "pack/launch_target.h"

#include <cstdint>

#include "payload/byte_order.h"
#include "payload/windows_names.h"

namespace pack {
using namespace payload;

namespace {

std::string hex(std::uint32_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  // Four digits, enough for the 16-bit machine field: 0x1C0 is shown as 0x01C0.
  for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
  return text;
}

}  // namespace

Expected<void> launch_target_fault(std::string_view name, std::span<const unsigned char> head) {
  if (is_batch_file(name)) {
    return failure(
        "it is a batch file, which Windows starts through cmd.exe; cmd.exe reads the "
        "program's arguments again by rules of its own, so they would not arrive as given");
  }
  if (head.size() < 2 || head[0] != 'M' || head[1] != 'Z') {
    return failure("it is not a Windows program (it does not begin with an \"MZ\" header)");
  }
  if (head.size() < 0x40) return failure("it is not a Windows program (its \"MZ\" header is cut short)");
  const std::uint64_t pe = load_le32(head.data() + 0x3C);
  if (pe + 4 > head.size() || head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 ||
      head[pe + 3] != 0) {
    return failure("it is not a Windows program (it has no \"PE\" signature where its header points)");
  }
  // The file header's fields are judged as far as the file holds them.
  const std::uint64_t machine_at = pe + 4, characteristics_at = pe + 4 + 18;
  if (machine_at + 2 <= head.size()) {
    const std::uint32_t machine = load_le16(head.data() + machine_at);
    if (machine != 0x8664 && machine != 0x14C && machine != 0xAA64) {
      return failure("it is built for a processor Windows on x64, x86 or ARM64 cannot run (machine type " +
                     hex(machine) + ")");
    }
  }
  if (characteristics_at + 2 <= head.size() && (load_le16(head.data() + characteristics_at) & 0x2000)) {
    return failure("it is a DLL, which Windows loads into a program but cannot start as one");
  }
  return {};
}

std::uint16_t program_subsystem(std::span<const unsigned char> head) {
  if (head.size() < 0x40) return 0;
  // After the signature, the file header (20 bytes), then the optional header: the field
  // sits at the same place in its 32-bit and 64-bit forms.
  const std::uint64_t at = load_le32(head.data() + 0x3C) + 4 + 20 + 68;
  return at + 2 <= head.size() ? static_cast<std::uint16_t>(load_le16(head.data() + at)) : 0;
}

}  // namespace pack
