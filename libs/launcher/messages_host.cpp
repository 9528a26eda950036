#include "launcher/messages_host.h"

#include "launcher/messages.h"

void allocation_failed(std::size_t size) { throw AllocationFailure(size); }
