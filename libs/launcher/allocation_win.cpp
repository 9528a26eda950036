// Every allocation of the launcher ends the process with its report when memory runs out,
// instead of throwing.
#include <cstdlib>
#include <new>

#include "launcher/messages.h"

namespace {

// A request for zero bytes asks malloc for one, because malloc(0) may return null, which would be
// taken here for exhausted memory.
void* allocate(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  launcher::allocation_failed(size);
}

// Blocks from _aligned_malloc have to go back through _aligned_free, as std::free cannot take
// them; the align_val_t forms of delete below therefore stay apart from the plain ones.
void* allocate_aligned(std::size_t size, std::align_val_t align) {
  if (void* p = _aligned_malloc(size ? size : 1, static_cast<std::size_t>(align))) return p;
  launcher::allocation_failed(size);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms do not return null on failure either: they end the process, so a caller's null
// check has nothing to catch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The size is ignored, since the heap knows each block's own.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void operator delete(void* p, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { _aligned_free(p); }
