/*
 * Turns a failed allocation into an exception, which still honours the declared [[noreturn]].
 */
#include "launcher/messages_host.h"

#include "launcher/messages.h"

namespace launcher {
void allocation_failed(std::size_t size) { throw AllocationFailure(size); }

}  // namespace launcher
