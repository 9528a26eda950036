// The bound on the decoded bytes that threads working ahead of the main thread may hold:
// the oldest entry the main thread has not finished may hold any amount (it is the one
// the main thread waits for, so holding it back could only stall the run); all the later
// ones together hold at most the limit. The peak is then below the limit plus the largest
// entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace launcher {

// The decoded bytes in flight beyond the oldest entry's.
inline constexpr std::uint64_t in_flight_limit = std::uint64_t{64} << 20;

struct InFlight {
  std::uint64_t limit = in_flight_limit;
  std::size_t oldest = 0;           // the first entry the main thread has not finished
  std::uint64_t counted = 0;        // held by the entries after the oldest
  std::uint64_t total = 0;          // held by all of them
  std::uint64_t peak = 0;           // the most `total` has been
  std::vector<std::uint64_t> held;  // by each entry
};

InFlight make_in_flight(std::size_t entries, std::uint64_t limit = in_flight_limit);

// Whether `entry` may take `bytes` more now: always for the oldest entry, otherwise while the
// later entries stay within the limit.
bool may_hold(const InFlight& bound, std::size_t entry, std::uint64_t bytes);
// Counts `bytes` more as held by `entry`.
void hold(InFlight& bound, std::size_t entry, std::uint64_t bytes);
// The main thread is done with `entry`, the oldest: what it held is given back, and the
// next entry becomes the oldest, its bytes no longer counted against the limit.
void finish(InFlight& bound, std::size_t entry);

}  // namespace launcher
