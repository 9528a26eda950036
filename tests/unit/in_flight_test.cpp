#include "launcher/in_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using namespace launcher;

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

TEST(InFlight, TheOldestEntryIsNeverHeldBackAndTheOthersShareTheLimit) {
  InFlight bound = make_in_flight(4, 10 * MiB);
  // The oldest entry takes more than the limit alone, and the later ones still have all of it.
  hold(bound, 0, 300 * MiB);
  EXPECT_TRUE(may_hold(bound, 0, 300 * MiB));
  EXPECT_TRUE(may_hold(bound, 2, 10 * MiB));
  hold(bound, 1, 6 * MiB);
  hold(bound, 2, 4 * MiB);
  EXPECT_FALSE(may_hold(bound, 3, 1));
  EXPECT_FALSE(may_hold(bound, 1, 1));
  EXPECT_EQ(bound.peak, 310 * MiB);
  // Once the oldest is finished, the next one is the oldest: its bytes leave the count.
  finish(bound, 0);
  EXPECT_EQ(bound.oldest, 1u);
  EXPECT_EQ(bound.counted, 4 * MiB);
  EXPECT_TRUE(may_hold(bound, 3, 6 * MiB));
  EXPECT_FALSE(may_hold(bound, 3, 6 * MiB + 1));
  EXPECT_TRUE(may_hold(bound, 1, 100 * MiB));
  finish(bound, 1);
  finish(bound, 2);
  EXPECT_EQ(bound.counted, 0u);
  EXPECT_EQ(bound.total, 0u);
  finish(bound, 3);  // the last: nothing after it
  EXPECT_EQ(bound.oldest, 4u);
}

// Threads holding pieces of entries in any order, the main thread finishing them in order:
// whatever the order, the later entries never hold more than the limit together, and the
// total never more than the limit beyond the one largest entry.
TEST(InFlight, AnyOrderOfHoldsStaysWithinTheLimitBeyondTheLargestEntry) {
  std::mt19937 random(31);
  for (int round = 0; round < 50; ++round) {
    const std::size_t entries = 40;
    const std::uint64_t limit = 16 * MiB;
    std::vector<std::uint64_t> sizes(entries);
    for (std::uint64_t& size : sizes) size = (random() % 12 + 1) * MiB;
    std::vector<std::uint64_t> left = sizes;
    InFlight bound = make_in_flight(entries, limit);
    std::uint64_t largest = *std::max_element(sizes.begin(), sizes.end());
    for (std::size_t done = 0; done < entries;) {
      // A piece of 1 MiB for some entry not yet finished that still decodes, if the bound lets it.
      const std::size_t entry = done + random() % std::min<std::size_t>(entries - done, 8);
      if (left[entry] && may_hold(bound, entry, MiB)) {
        hold(bound, entry, MiB);
        left[entry] -= MiB;
      } else if (left[done] == 0 && random() % 3 == 0) {
        finish(bound, done++);
      } else if (left[done]) {
        ASSERT_TRUE(may_hold(bound, done, MiB)) << "the oldest entry was held back";
        hold(bound, done, MiB);
        left[done] -= MiB;
      }
      ASSERT_LE(bound.counted, limit);
      std::uint64_t later = 0;
      for (std::size_t i = done + 1; i < entries; ++i) later += bound.held[i];
      ASSERT_EQ(bound.counted, later);
    }
    EXPECT_LE(bound.peak, limit + largest);
    EXPECT_EQ(bound.total, 0u);
  }
}

}  // namespace
