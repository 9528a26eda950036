// The order in which the compressing threads take the files: the longest work first, so
// that no long stream starts late and runs alone at the end while the other cores wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pack {

// What a sample of a file's bytes says about how fast the encoder gets through it.
enum class ContentKind {
  mixed,  // code, tables and text together, or not looked at
  text,   // few distinct bytes, many matches to weigh: the slowest
  noise,  // media, archives, compressed installers: nothing to find, by far the fastest
};

// A file's share of the work, as far as it is known before compressing it.
struct WorkItem {
  std::uint64_t size = 0;
  ContentKind kind = ContentKind::mixed;
};

// How many of the largest files are sampled for `jobs` threads: enough to fill every
// thread a few times over; the order of the small rest hardly changes the end.
std::size_t sampled_files(unsigned jobs);

// Slices of `slice` bytes at these offsets of a file of `file_size` bytes make its sample:
// the whole of a small file; the head and three more spread over a large one.
std::vector<std::uint64_t> sample_offsets(std::uint64_t file_size, std::uint64_t slice);

// The kind of the sample by its order-0 entropy; under 4 KiB of it tells nothing (mixed).
ContentKind content_kind(std::span<const unsigned char> sample);

// The work of one file in arbitrary units: its size by the time the encoder takes per byte
// of its kind (measured at quality 9: text 7, mixed content 5, noise under 1).
std::uint64_t compression_cost(const WorkItem& item);

// Indices of `items` by cost, the largest first; equal costs in image order.
std::vector<std::size_t> work_order(std::span<const WorkItem> items);

}  // namespace pack
