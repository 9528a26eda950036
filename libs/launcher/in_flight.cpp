#include "launcher/in_flight.h"

namespace launcher {

InFlight make_in_flight(std::size_t entries, std::uint64_t limit) {
  InFlight bound;
  bound.limit = limit;
  bound.held.assign(entries, 0);
  return bound;
}

bool may_hold(const InFlight& bound, std::size_t entry, std::uint64_t bytes) {
  return entry == bound.oldest || bound.counted + bytes <= bound.limit;
}

void hold(InFlight& bound, std::size_t entry, std::uint64_t bytes) {
  bound.held[entry] += bytes;
  if (entry != bound.oldest) bound.counted += bytes;
  bound.total += bytes;
  if (bound.total > bound.peak) bound.peak = bound.total;
}

void finish(InFlight& bound, std::size_t entry) {
  if (entry != bound.oldest) return;
  bound.total -= bound.held[entry];
  bound.held[entry] = 0;
  bound.oldest = entry + 1;
  if (bound.oldest < bound.held.size()) bound.counted -= bound.held[bound.oldest];
}

}  // namespace launcher
