#include "payload/unique_resource.h"

#include <gtest/gtest.h>

#include <vector>

using namespace payload;

namespace {

std::vector<int> released;
void record_release(int value) { released.push_back(value); }
using Owner = UniqueResource<int, record_release, -1>;

// take() hands the value on: the owner is empty after it and releases nothing, while an
// owner that keeps its value releases it once, on reset and at its end.
TEST(UniqueResource, TakenValuesAreNotReleasedKeptOnesOnce) {
  released.clear();
  int taken = -1;
  {
    Owner owner(7);
    taken = owner.take();
    EXPECT_FALSE(owner);
    EXPECT_EQ(owner.take(), -1);
  }
  EXPECT_EQ(taken, 7);
  EXPECT_TRUE(released.empty());
  {
    Owner owner(8);
    owner.reset(9);
  }
  EXPECT_EQ(released, (std::vector<int>{8, 9}));
}

}  // namespace
