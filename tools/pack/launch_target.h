// Whether Windows can start a packed file as the launcher's program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "payload/failure.h"

namespace pack {
using namespace payload;

// The most of a file's beginning that launch_target_fault needs to see.
inline constexpr std::size_t launch_target_head_size = 1 << 20;

// Fails, saying why, when the file stored as `name`, beginning with `head` (its first
// launch_target_head_size bytes, or all of it), cannot be the launch target: a batch file (cmd.exe
// would read the program's arguments again), or no PE executable (no "MZ" header, or no
// "PE\0\0" signature where that header points), a DLL, or a program for a processor other
// than x64, x86 or ARM64. A file header the head does not hold in full is judged on the
// fields it holds.
Expected<void> launch_target_fault(std::string_view name, std::span<const unsigned char> head);

// The subsystem field of the optional header of a program that launch_target_fault accepts,
// or 0 when `head` does not hold it.
std::uint16_t program_subsystem(std::span<const unsigned char> head);

}  // namespace pack
