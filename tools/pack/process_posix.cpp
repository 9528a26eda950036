#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "pack/encoder_memory.h"
#include "pack/file_io.h"
#include "pack/process.h"

namespace pack {
using namespace payload;

bool error_stream_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string standard_output_fault(int error) {
  if (error == EPIPE) return "";
  return error ? system_error_text(error) : "an earlier write failed";
}

void tune_allocator() {
  // The encoder takes and frees megabytes for every file; kept in the heap instead of
  // being mapped and unmapped each time, they cost no page faults, which would otherwise
  // serialise the threads in the kernel.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

namespace {

constexpr std::size_t huge_page = 2u << 20;
constexpr std::size_t header = 64;  // the block's length (0: from malloc), before what the encoder gets

std::size_t& length_of(unsigned char* block) { return *reinterpret_cast<std::size_t*>(block); }

// A thread's large blocks, kept for its next file: faulted in once, on huge pages, where
// the encoder's tables then cost few TLB misses. The encoder asks for the same few sizes
// for every file; a block serves a request of at least half its length, so that a small
// request does not take the block a large one will need.
struct BlockCache {
  static constexpr std::size_t most = 16;
  static constexpr std::size_t limit = 256u << 20;
  std::array<unsigned char*, most> blocks{};
  std::size_t count = 0, bytes = 0;
  ~BlockCache() {
    for (std::size_t i = 0; i < count; ++i) ::munmap(blocks[i], length_of(blocks[i]));
  }
};
thread_local BlockCache cache;

unsigned char* new_block(std::size_t length) {
  // Mapped a huge page longer, then cut to start on a huge page.
  void* raw = ::mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + huge_page;
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  auto* block = reinterpret_cast<unsigned char*>(aligned);
  ::madvise(block, length, MADV_HUGEPAGE);
  length_of(block) = length;
  return block;
}

}  // namespace

void* encoder_alloc(void*, std::size_t size) {
  if (size < (1u << 20)) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + header));
    if (!block) return nullptr;
    length_of(block) = 0;
    return block + header;
  }
  const std::size_t length = (size + header + huge_page - 1) / huge_page * huge_page;
  std::size_t best = cache.count;
  for (std::size_t i = 0; i < cache.count; ++i) {
    const std::size_t have = length_of(cache.blocks[i]);
    if (have >= length && have / 2 <= length && (best == cache.count || have < length_of(cache.blocks[best])))
      best = i;
  }
  unsigned char* block = nullptr;
  if (best < cache.count) {
    block = cache.blocks[best];
    cache.blocks[best] = cache.blocks[--cache.count];
    cache.bytes -= length_of(block);
  } else {
    block = new_block(length);
    if (!block && cache.count > 0) {
      // The blocks kept for later files may be what the memory lacks now.
      for (std::size_t i = 0; i < cache.count; ++i) ::munmap(cache.blocks[i], length_of(cache.blocks[i]));
      cache.count = cache.bytes = 0;
      block = new_block(length);
    }
  }
  return block ? block + header : nullptr;
}

void encoder_free(void*, void* address) {
  if (!address) return;
  unsigned char* block = static_cast<unsigned char*>(address) - header;
  const std::size_t length = length_of(block);
  if (length == 0) {
    std::free(block);
  } else if (cache.count < BlockCache::most && cache.bytes + length <= BlockCache::limit) {
    cache.blocks[cache.count++] = block;
    cache.bytes += length;
  } else {
    ::munmap(block, length);
  }
}

unsigned usable_cores() {
  // Those this process may run on (taskset, a container's CPU set), not all the machine has.
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// The text of a small file of the system's (/proc, /sys), or "" when it cannot be read.
std::string system_file_text(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  const Expected<std::vector<unsigned char>> bytes = read_all(fd.get(), path, 1 << 16);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace

std::uint64_t usable_memory() {
  std::uint64_t address_space = 0, cgroup = 0, available = 0;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) address_space = limit.rlim_cur;
  // The process's cgroup and each one above it may set a limit; the least of them holds.
  const std::string self = system_file_text("/proc/self/cgroup");
  if (const std::optional<std::string_view> path = cgroup_path(self)) {
    const std::filesystem::path top = "/sys/fs/cgroup";
    for (std::filesystem::path folder = top / std::filesystem::path(*path).relative_path();
         folder.string().size() > top.string().size(); folder = folder.parent_path()) {
      if (const auto max = cgroup_memory_max(system_file_text(folder / "memory.max")))
        cgroup = least_known({cgroup, *max});
    }
  }
  if (const auto left = available_in_meminfo(system_file_text("/proc/meminfo"))) available = *left;
  return least_known({address_space, cgroup, available});
}

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Expected<std::vector<std::string>> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace pack
