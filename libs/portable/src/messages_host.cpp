/*
 * Throws on a failed allocation, with the requested size kept for a test to read.
 */
#include "messages_host.h"

#include "messages.h"

void allocation_failed(std::size_t size) { throw AllocationFailure(size); }
