#include "launch_target.h"

#include <cstdint>

#include "ascii.h"

std::optional<std::string> launch_target_fault(std::string_view name, std::span<const unsigned char> head) {
  if (ends_with_ignoring_ascii_case(name, ".bat") || ends_with_ignoring_ascii_case(name, ".cmd")) {
    return std::string(
        "it is a batch file, which Windows starts through cmd.exe; cmd.exe reads the "
        "program's arguments again by rules of its own, so they would not arrive as given");
  }
  if (head.size() < 2 || head[0] != 'M' || head[1] != 'Z') {
    return std::string("it is not a Windows program (it does not begin with an \"MZ\" header)");
  }
  if (head.size() < 0x40) return std::string("it is not a Windows program (its \"MZ\" header is cut short)");
  const std::uint64_t pe =
      head[0x3C] | head[0x3D] << 8 | head[0x3E] << 16 | static_cast<std::uint64_t>(head[0x3F]) << 24;
  if (pe + 4 > head.size() || head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] != 0 ||
      head[pe + 3] != 0) {
    return std::string("it is not a Windows program (it has no \"PE\" signature where its header points)");
  }
  return std::nullopt;
}
