// What the packer asks of its own process: its standard streams, the allocator, the
// processors and memory it may use, its threads' processor time and its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/failure.h"

namespace pack {
using namespace payload;

bool error_stream_is_terminal();
// Why a write to standard output failed, from the errno it left (0: not known), or empty
// when the reading end of a pipe went away, which ends a run without a word.
std::string standard_output_fault(int error);
// Allocator settings for the compressing threads, where the C library has any.
void tune_allocator();
// Memory for the encoder's tables (the allocation functions it is created with).
void* encoder_alloc(void* opaque, std::size_t size);
void encoder_free(void* opaque, void* address);
// How many threads can compress at once: the processors this process may use.
unsigned usable_cores();
// The memory this process may use, in bytes: the least of its address-space limit, its
// cgroup's memory limit and the memory the machine has available (on Windows, the
// available physical memory); 0 when none is known.
std::uint64_t usable_memory();
// The processor time the calling thread has used, in seconds.
double thread_cpu_seconds();
// The arguments after the program's name, as UTF-8; on Windows a failure for one that is not
// valid UTF-16.
Expected<std::vector<std::string>> command_line_arguments(int argc, char** argv);
// The arguments as Windows gives them (UTF-16), in UTF-8; a failure naming the first one that
// holds an unpaired surrogate, which no UTF-8 text can carry: made lossy, it would name
// another file than the one given.
Expected<std::vector<std::string>> arguments_from_utf16(const std::vector<std::u16string>& args);

}  // namespace pack
