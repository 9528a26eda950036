// The host build's stand-in for the launcher's allocation-failure end, so that the
// portable decoder can be tested natively: a failed allocation throws instead.
#pragma once

#include <cstddef>
#include <new>

namespace launcher {
struct AllocationFailure : std::bad_alloc {
  explicit AllocationFailure(std::size_t size) : size(size) {}
  const char* what() const noexcept override { return "memory allocation failed"; }
  std::size_t size;
};

}  // namespace launcher
