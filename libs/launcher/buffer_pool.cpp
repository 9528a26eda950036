#include "launcher/buffer_pool.h"

#include <bit>
#include <cstdlib>

#include "launcher/messages.h"

namespace launcher {
namespace {

// Every block starts with its class, in a header that keeps the bytes after it aligned
// as malloc aligns them.
constexpr std::size_t header_size = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t) : 16;
constexpr unsigned class_count = std::tuple_size_v<decltype(BufferPool::kept)>;

// Class 0 holds 64 bytes; above that, four classes to each power of two (2^k times 5/4,
// 6/4, 7/4 and 2), so that a block is never more than a quarter larger than asked for.
// The content's chunks are powers of two and so fill their blocks.
std::size_t class_capacity(unsigned index) {
  if (index == 0) return 64;
  const unsigned k = 6 + (index - 1) / 4;
  const std::size_t quarters = (index - 1) % 4 + 1;
  return (std::size_t{1} << k) + quarters * (std::size_t{1} << (k - 2));
}

// The smallest class that holds `size`; class_count when none does.
unsigned class_of(std::size_t size) {
  if (size <= 64) return 0;
  const unsigned k = static_cast<unsigned>(std::bit_width(size - 1)) - 1;  // 2^k < size <= 2^(k+1)
  const std::size_t quarter = std::size_t{1} << (k - 2);
  const std::size_t quarters = (size - (std::size_t{1} << k) + quarter - 1) / quarter;
  const std::size_t index = (k - 6) * std::size_t{4} + quarters;
  return index < class_count ? static_cast<unsigned>(index) : class_count;
}

unsigned char* header_of(void* block) { return static_cast<unsigned char*>(block) - header_size; }
const unsigned char* header_of(const void* block) {
  return static_cast<const unsigned char*>(block) - header_size;
}
unsigned stored_class(const void* block) { return *reinterpret_cast<const unsigned*>(header_of(block)); }

void*& next_of(void* block) { return *static_cast<void**>(block); }

}  // namespace

BufferPool::~BufferPool() { pool_trim(*this); }

namespace {
// Constant-initialised at namespace scope: a function's static would need the library's
// guard, and with it its exception machinery.
constinit BufferPool the_run_pool;
}  // namespace

BufferPool& run_pool() { return the_run_pool; }

void* pool_allocate(BufferPool& pool, std::size_t size) {
  const unsigned k = class_of(size);
  if (k >= class_count) allocation_failed(size);
  if (void* block = pool.kept[k]) {
    pool.kept[k] = next_of(block);
    pool.kept_bytes -= class_capacity(k);
    return block;
  }
  void* raw = std::malloc(header_size + class_capacity(k));
  if (!raw) {
    // What the pool keeps may be just what the system lacks.
    pool_trim(pool);
    raw = std::malloc(header_size + class_capacity(k));
    if (!raw) allocation_failed(size);
  }
  ++pool.system_allocations;
  *static_cast<unsigned*>(raw) = k;
  unsigned char* block = static_cast<unsigned char*>(raw) + header_size;
  // A write to every page of the new block: a file read into untouched memory first
  // probes each page (bringing in the shared zero page) and then writes it, two faults a
  // page where this costs one.
  for (std::size_t offset = 0; offset < class_capacity(k); offset += 4096) {
    static_cast<volatile unsigned char*>(block)[offset] = 0;
  }
  return block;
}

void pool_release(BufferPool& pool, void* block) noexcept {
  if (!block) return;
  const unsigned k = stored_class(block);
  next_of(block) = pool.kept[k];
  pool.kept[k] = block;
  pool.kept_bytes += class_capacity(k);
}

std::size_t pool_capacity(const void* block) noexcept { return class_capacity(stored_class(block)); }

void pool_trim(BufferPool& pool) noexcept {
  for (void*& list : pool.kept) {
    while (void* block = list) {
      list = next_of(block);
      std::free(header_of(block));
    }
  }
  pool.kept_bytes = 0;
}

}  // namespace launcher
