// GCC and Clang spelling of the fail-fast request; mingw-w64 has no __fastfail intrinsic.
#include "launcher/fail_fast.h"

namespace launcher {
void fail_fast_exit() {
  constexpr unsigned fast_fail_fatal_app_exit = 7;
  __asm__ volatile("int $0x29" : : "c"(fast_fail_fatal_app_exit) : "memory");
  __builtin_unreachable();
}

}  // namespace launcher
