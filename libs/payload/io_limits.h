// Limits shared by the code that reads and writes files.
#pragma once

#include <cstddef>

namespace payload {
// Reads and writes go in pieces of at most this size: ReadFile and WriteFile take 32-bit
// sizes, and Linux moves at most about 2 GiB in one call.
inline constexpr std::size_t largest_io_piece = std::size_t{1} << 30;

}  // namespace payload
