// One owner for the handles and pointers of C interfaces: released exactly once, by the
// function that belongs to them.
#pragma once

#include <utility>

namespace payload {
// Owns a `T` that is released with `release`; `none` means that nothing is owned.
template <typename T, auto release, T none = T{}>
class UniqueResource {
 public:
  UniqueResource() = default;
  explicit UniqueResource(T value) : value_(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(std::exchange(other.value_, none)) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    reset(std::exchange(other.value_, none));
    return *this;
  }
  ~UniqueResource() { reset(); }

  T get() const { return value_; }
  explicit operator bool() const { return value_ != none; }
  void reset(T value = none) {
    if (value_ != none) release(value_);
    value_ = value;
  }
  // Gives up what it owns, to an owner that will release it.
  T take() { return std::exchange(value_, none); }

 private:
  T value_ = none;
};

}  // namespace payload
