#include "pack/encoder_memory.h"

#include <gtest/gtest.h>

#include <optional>

using namespace pack;

namespace {

constexpr std::uint64_t mib = 1u << 20;

TEST(EncoderMemory, EncodersFitInHalfTheUsableMemoryAndAtLeastOneWorks) {
  const struct {
    unsigned wanted;
    std::uint64_t per_encoder, usable;
    unsigned fit;
  } cases[] = {
      {12, 300 * mib, 2400 * mib, 4},  // half of it holds four
      {12, 300 * mib, 0, 12},          // nothing known: as asked
      {2, 300 * mib, 64000 * mib, 2},  // never more than asked
      {64, 300 * mib, 100 * mib, 1},   // not even one fits: one still works
      {1024, 10 * mib, 4000 * mib, 200},
      {0, 10 * mib, 4000 * mib, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encoders_that_fit(c.wanted, c.per_encoder, c.usable), c.fit) << c.wanted;
}

// Measured with a counting allocator over inputs longer than the window: the estimate is
// never below the peak, nor far above it, and grows with the window and the quality as the tables do.
TEST(EncoderMemory, TheEstimateCoversWhatTheEncoderWasSeenToTake) {
  constexpr std::uint64_t large = 40'000'000;
  const struct {
    int quality, window;
    std::uint64_t size;
    double peak_mib;
  } measured[] = {
      {11, 24, large, 226.3}, {11, 24, 262145, 177.8}, {11, 24, 262144, 51.8}, {11, 24, 200000, 15.2},
      {11, 22, large, 74.4},  {11, 20, large, 31.7},   {10, 24, large, 219.4}, {9, 24, large, 106.1},
      {9, 24, 262144, 68.2},  {9, 22, large, 62.6},    {9, 18, large, 37.5},   {7, 22, large, 36.2},
      {5, 24, large, 71.5},   {4, 22, large, 23.9},    {3, 24, large, 32.6},   {1, 24, large, 3.1},
  };
  for (const auto& m : measured) {
    const std::uint64_t estimate = encoder_memory(m.quality, m.window, m.size);
    EXPECT_GE(estimate, static_cast<std::uint64_t>(m.peak_mib * mib)) << m.quality << " " << m.window;
    EXPECT_LE(estimate, static_cast<std::uint64_t>(m.peak_mib * 2 * mib) + 100 * mib)
        << m.quality << " " << m.window;
  }
  EXPECT_LT(encoder_memory(11, 22, large), encoder_memory(11, 24, large));
  EXPECT_LT(encoder_memory(5, 24, large), encoder_memory(11, 24, large));
}

TEST(EncoderMemory, LimitsAreReadFromTheSystemsTexts) {
  EXPECT_EQ(least_known({0, 5, 3, 0}), 3u);
  EXPECT_EQ(least_known({0, 0}), 0u);

  EXPECT_EQ(
      available_in_meminfo("MemTotal:       24000000 kB\nMemFree:  1 kB\nMemAvailable:   22913024 kB\n"),
      22913024ull * 1024);
  EXPECT_EQ(available_in_meminfo("MemTotal: 24000000 kB\nMemFree: 1 kB\n"), std::nullopt);  // an old kernel
  EXPECT_EQ(available_in_meminfo("MemAvailable: lots\n"), std::nullopt);

  EXPECT_EQ(cgroup_memory_max("2147483648\n"), 2147483648ull);
  EXPECT_EQ(cgroup_memory_max("max\n"), std::nullopt);
  EXPECT_EQ(cgroup_memory_max(""), std::nullopt);

  EXPECT_EQ(cgroup_path("0::/user.slice/session-2.scope\n"), "/user.slice/session-2.scope");
  EXPECT_EQ(cgroup_path("12:memory:/docker/abc\n0::/\n"), "/");
  EXPECT_EQ(cgroup_path("12:memory:/docker/abc\n"), std::nullopt);  // version 1 only
}

}  // namespace
