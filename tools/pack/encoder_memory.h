// How many encoders fit in memory: what one takes, and the limits the packer must stay within.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace pack {

// The most address space one compressing thread takes at `quality` and `window` for files
// of at most `largest` bytes: the encoder's tables (its hash and, from quality 10 on, the
// search tree, each sized by the window) with the ring buffer, plus the thread's own stack,
// heap and pieces of input and output. Measured for every quality and window, rounded up.
// From quality 10 on, a file of at most 256 KiB gets tables of its own size.
std::uint64_t encoder_memory(int quality, int window, std::uint64_t largest);

// `wanted` encoders, but no more than fit in half of `usable` bytes (0: not known, no
// bound), and at least one. The other half is left to the held streams, the launcher and
// whatever else the process and the machine need.
unsigned encoders_that_fit(unsigned wanted, std::uint64_t per_encoder, std::uint64_t usable);

// The least of the limits that are known (0 stands for one that is not); 0 when none is.
std::uint64_t least_known(std::initializer_list<std::uint64_t> limits);

// MemAvailable of /proc/meminfo, in bytes.
std::optional<std::uint64_t> available_in_meminfo(std::string_view meminfo);

// A cgroup's memory.max: its bytes, or nothing for "max" (no limit) or a text it is not.
std::optional<std::uint64_t> cgroup_memory_max(std::string_view text);

// The cgroup (version 2) that /proc/self/cgroup names, as a path below the cgroup file
// system ("/" for the root); nothing when the process is in none.
std::optional<std::string_view> cgroup_path(std::string_view proc_self_cgroup);

}  // namespace pack
