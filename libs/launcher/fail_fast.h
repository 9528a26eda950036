// The fail-fast end of the process: at once, through the Windows fail-fast service
// (status 0xC0000409), without running any handler or clean-up.
#pragma once

namespace launcher {
[[noreturn]] void fail_fast_exit();

}  // namespace launcher
