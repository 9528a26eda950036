/*
 * Estimates how costly each file is to compress and ranks files by it. The entropy of sampled
 * bytes picks a content kind, the kind picks a factor for the size, and the largest product goes
 * first.
 */
#include "pack/work_order.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pack {

// Zero jobs counts as one, so the result is at least 4; 8 jobs give 32.
std::size_t sampled_files(unsigned jobs) { return 4 * static_cast<std::size_t>(std::max(jobs, 1u)); }

std::vector<std::uint64_t> sample_offsets(std::uint64_t file_size, std::uint64_t slice) {
  std::vector<std::uint64_t> offsets;
  if (file_size <= 4 * slice) {
    for (std::uint64_t at = 0; at < file_size; at += slice) offsets.push_back(at);
    return offsets;
  }
  // The file is longer than four slices here, so slices neither overlap nor pass the end: 100
  // bytes with 16-byte slices give 0, 25, 50 and 75.
  for (std::uint64_t quarter = 0; quarter < 4; ++quarter) offsets.push_back(file_size / 4 * quarter);
  return offsets;
}

ContentKind content_kind(std::span<const unsigned char> sample) {
  if (sample.size() < 4096) return ContentKind::mixed;
  std::array<std::uint64_t, 256> counts{};
  for (const unsigned char b : sample) ++counts[b];
  double bits = 0;
  const double total = static_cast<double>(sample.size());
  for (const std::uint64_t count : counts) {
    // log2(0) is minus infinity, and zero times that would turn the sum into NaN.
    if (count == 0) continue;
    const double p = static_cast<double>(count) / total;
    bits -= p * std::log2(p);
  }
  // Random bytes give 7.99 bits a byte on 16 KiB, source text about 4.5; programs lie
  // between, and so does their encoding speed.
  if (bits >= 7.9) return ContentKind::noise;
  if (bits < 5.5) return ContentKind::text;
  return ContentKind::mixed;
}

std::uint64_t compression_cost(const WorkItem& item) {
  switch (item.kind) {
    case ContentKind::text:
      return item.size * 7;
    case ContentKind::noise:
      return item.size;
    case ContentKind::mixed:
      break;
  }
  return item.size * 5;
}

std::vector<std::size_t> work_order(std::span<const WorkItem> items) {
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Text of size 10 costs 70 and precedes mixed content of size 12 at 60.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compression_cost(items[a]) > compression_cost(items[b]);
  });
  return order;
}

}  // namespace pack
