// The run's memory for the buffers of one entry at a time. A released block stays in the
// pool and serves the next entry that asks for a block of its size class, so that the
// entries after the first no longer pay for fresh zero-filled pages from the system.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace launcher {
// The decoded content of an entry is held in blocks of at most this size, so that the blocks
// of one entry serve all the later ones, whatever their sizes.
inline constexpr std::size_t largest_content_block = std::size_t{4} << 20;

struct BufferPool {
  // Kept blocks, one list per size class, linked through their own first bytes.
  std::array<void*, 141> kept{};       // blocks up to 2 TiB
  std::size_t kept_bytes = 0;          // usable bytes of the kept blocks
  std::size_t system_allocations = 0;  // blocks ever asked of the system

  BufferPool() = default;
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  ~BufferPool();
};

// The one pool of the launcher's run.
BufferPool& run_pool();

// A block of at least `size` bytes, aligned for any object, from the pool when it keeps
// one of the size class, else from the system. Never null: when the system has nothing
// left even after the kept blocks went back to it, the run ends with the allocation
// failure report.
void* pool_allocate(BufferPool& pool, std::size_t size);
// Keeps a block of pool_allocate for the next request of its class; null is ignored.
void pool_release(BufferPool& pool, void* block) noexcept;
// The bytes a block of pool_allocate may use: at least what was asked for.
std::size_t pool_capacity(const void* block) noexcept;
// Gives every kept block back to the system.
void pool_trim(BufferPool& pool) noexcept;

// Owns one block of a pool; `size` is what was asked for.
class PoolBuffer {
 public:
  PoolBuffer() = default;
  PoolBuffer(BufferPool& pool, std::size_t size)
      : pool_(&pool), bytes_(static_cast<unsigned char*>(pool_allocate(pool, size))), size_(size) {}
  PoolBuffer(const PoolBuffer&) = delete;
  PoolBuffer& operator=(const PoolBuffer&) = delete;
  PoolBuffer(PoolBuffer&& other) noexcept
      : pool_(other.pool_),
        bytes_(std::exchange(other.bytes_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  PoolBuffer& operator=(PoolBuffer&& other) noexcept {
    if (this != &other) {
      reset();
      pool_ = other.pool_;
      bytes_ = std::exchange(other.bytes_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~PoolBuffer() { reset(); }

  unsigned char* get() const { return bytes_; }
  std::size_t size() const { return size_; }
  void reset() noexcept {
    if (bytes_) pool_release(*pool_, bytes_);
    bytes_ = nullptr;
    size_ = 0;
  }

 private:
  BufferPool* pool_ = nullptr;
  unsigned char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace launcher
