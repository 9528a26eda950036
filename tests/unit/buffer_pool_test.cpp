#include "launcher/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "launcher/messages_host.h"

using namespace launcher;

namespace {

TEST(BufferPool, ReleasedBlockServesTheNextRequestOfItsClass) {
  // Pairs of sizes that share a class, so the second request gets the first's block back.
  const struct {
    std::size_t first, second;
  } cases[] = {{1, 64},
               {4096, 4096},
               {4096, 3585},
               {std::size_t{4} << 20, (std::size_t{4} << 20) - 1000},
               {(std::size_t{1} << 22) + 42, (std::size_t{1} << 22) + 1},
               {100000, 99000}};
  for (const auto& c : cases) {
    BufferPool pool;
    void* a = pool_allocate(pool, c.first);
    pool_release(pool, a);
    EXPECT_EQ(pool.kept_bytes, pool_capacity(a));
    void* b = pool_allocate(pool, c.second);
    EXPECT_EQ(a, b) << c.first << " then " << c.second;
    EXPECT_EQ(pool.system_allocations, 1u);
    EXPECT_EQ(pool.kept_bytes, 0u);
    pool_release(pool, b);
  }
}

TEST(BufferPool, BlocksOfOtherClassesOrStillHeldAreNotShared) {
  BufferPool pool;
  void* small = pool_allocate(pool, 4096);
  void* held = pool_allocate(pool, 8192);
  pool_release(pool, small);
  void* larger = pool_allocate(pool, 8192);  // the kept 4 KiB block cannot serve it
  EXPECT_NE(larger, small);
  EXPECT_NE(larger, held);
  void* again = pool_allocate(pool, 4096);
  EXPECT_EQ(again, small);
  EXPECT_EQ(pool.system_allocations, 3u);
  for (void* p : {held, larger, again}) pool_release(pool, p);
  pool_release(pool, nullptr);
  pool_trim(pool);
  EXPECT_EQ(pool.kept_bytes, 0u);
  EXPECT_EQ(pool.kept, decltype(pool.kept){});
}

// Every block holds what was asked for and at most a quarter more (64 bytes at the least),
// and is aligned for any object; writing all of it is checked by the address sanitizer.
TEST(BufferPool, CapacityCoversTheRequestWithLittleToSpare) {
  BufferPool pool;
  for (std::size_t size = 0; size < (std::size_t{1} << 24); size = size * 3 / 2 + 1) {
    void* p = pool_allocate(pool, size);
    const std::size_t capacity = pool_capacity(p);
    EXPECT_GE(capacity, size);
    EXPECT_LE(capacity, size < 64 ? 64 : size + size / 4 + 1) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
    std::memset(p, 0xa5, capacity);
    pool_release(pool, p);
  }
}

// Entries come and go one at a time: once the largest has been handled, the same mix
// of buffers never goes to the system again, and the pool keeps no more than one entry's
// worth of blocks.
TEST(BufferPool, RepeatedEntriesAskTheSystemForNothingMore) {
  BufferPool pool;
  const std::vector<std::vector<std::size_t>> entries = {
      {4096, 8192, 16384}, {70000, 4096}, {4096, 8192, 16384, 32768, 65536}, {4200}, {3 << 20, 5000}};
  std::size_t after_first_pass = 0;
  std::size_t largest_entry = 0;
  for (int pass = 0; pass < 3; ++pass) {
    for (const auto& sizes : entries) {
      std::vector<PoolBuffer> held;
      std::size_t capacity = 0;
      for (std::size_t size : sizes) {
        held.emplace_back(pool, size);
        capacity += pool_capacity(held.back().get());
        EXPECT_EQ(held.back().size(), size);
      }
      if (capacity > largest_entry) largest_entry = capacity;
    }
    if (pass == 0) after_first_pass = pool.system_allocations;
  }
  EXPECT_EQ(pool.system_allocations, after_first_pass);
  EXPECT_GE(pool.kept_bytes, largest_entry);
  EXPECT_LE(pool.kept_bytes, 2 * largest_entry);
}

TEST(BufferPool, PoolBufferMovesOwnership) {
  BufferPool pool;
  PoolBuffer a(pool, 1000);
  unsigned char* bytes = a.get();
  PoolBuffer b(std::move(a));
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.get(), bytes);
  PoolBuffer c(pool, 50);
  c = std::move(b);  // c's own block goes back to the pool
  EXPECT_EQ(c.get(), bytes);
  EXPECT_EQ(c.size(), 1000u);
  EXPECT_EQ(pool.kept_bytes, 64u);
  c.reset();
  EXPECT_EQ(pool.kept_bytes, 64u + pool_capacity(bytes));
}

TEST(BufferPool, RequestBeyondTheLargestClassReportsTheAllocationFailure) {
  BufferPool pool;
  for (std::size_t size : {std::size_t{1} << 60, SIZE_MAX}) {
    try {
      pool_allocate(pool, size);
      ADD_FAILURE() << size;
    } catch (const AllocationFailure& e) {
      EXPECT_EQ(e.size, size);
    }
  }
}

}  // namespace
