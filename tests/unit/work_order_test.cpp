// The order of the compressing work: the longest first by size and kind of content, equal
// work in image order.
#include "pack/work_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace pack;

namespace {

std::vector<unsigned char> random_bytes(std::size_t size) {
  std::mt19937 rnd(7);
  std::vector<unsigned char> out(size);
  for (auto& b : out) b = static_cast<unsigned char>(rnd());
  return out;
}

std::vector<unsigned char> text_bytes(std::size_t size) {
  const std::string line = "    for (std::size_t i = 0; i < count; ++i) total += values[i];\n";
  std::vector<unsigned char> out;
  while (out.size() < size) out.insert(out.end(), line.begin(), line.end());
  out.resize(size);
  return out;
}

TEST(WorkOrder, LongestWorkFirstEqualWorkInImageOrder) {
  constexpr ContentKind text = ContentKind::text, noise = ContentKind::noise;
  const struct {
    const char* what;
    std::vector<WorkItem> items;
    std::vector<std::size_t> order;
  } cases[] = {
      {"by size", {{10}, {300}, {20}}, {1, 2, 0}},
      {"equal sizes keep image order", {{5}, {9}, {5}, {9}}, {1, 3, 0, 2}},
      // 3 MB of noise is less work than 1 MB of a program, more than 0.5 MB of it.
      {"noise counts for a fifth", {{500'000}, {3'000'000, noise}, {1'000'000}}, {2, 1, 0}},
      // Text of one size is more work than a program of that size, less than one 1.5 times larger.
      {"text counts for more", {{1'000'000}, {1'000'000, text}, {1'500'000}}, {2, 1, 0}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(work_order(c.items), c.order);
  }
}

TEST(WorkOrder, SamplesAreJudgedByTheirEntropy) {
  std::vector<unsigned char> padded = random_bytes(16384);
  std::fill(padded.begin(), padded.begin() + 4096, 0);
  const struct {
    const char* what;
    std::vector<unsigned char> sample;
    ContentKind kind;
  } cases[] = {
      {"random", random_bytes(16384), ContentKind::noise},
      {"random, one slice", random_bytes(4096), ContentKind::noise},
      {"random but too short to tell", random_bytes(4095), ContentKind::mixed},
      {"source text", text_bytes(16384), ContentKind::text},
      {"random with a quarter of padding", padded, ContentKind::mixed},
      {"zeros", std::vector<unsigned char>(16384), ContentKind::text},
      {"empty", {}, ContentKind::mixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(content_kind(c.sample), c.kind);
  }
}

TEST(WorkOrder, SamplesCoverSmallFilesAndSpreadOverLargeOnes) {
  EXPECT_EQ(sample_offsets(0, 4096), std::vector<std::uint64_t>{});
  EXPECT_EQ(sample_offsets(10'000, 4096), (std::vector<std::uint64_t>{0, 4096, 8192}));
  EXPECT_EQ(sample_offsets(16384, 4096), (std::vector<std::uint64_t>{0, 4096, 8192, 12288}));
  EXPECT_EQ(sample_offsets(1'000'000, 4096), (std::vector<std::uint64_t>{0, 250'000, 500'000, 750'000}));
}

}  // namespace
