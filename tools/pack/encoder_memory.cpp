#include "pack/encoder_memory.h"

#include <algorithm>
#include <charconv>

namespace pack {
namespace {

constexpr std::uint64_t mib = 1u << 20;

// A whole number at the start of `text`, after any spaces.
std::optional<std::uint64_t> leading_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

std::uint64_t encoder_memory(int quality, int window, std::uint64_t largest) {
  const std::uint64_t w = std::uint64_t{1} << std::clamp(window, 10, 24);
  std::uint64_t tables = 0;
  if (quality <= 1) {
    tables = w / 4 + 4 * mib;
  } else if (quality <= 3) {
    tables = 2 * w + 2 * mib;
  } else if (quality == 4) {
    tables = 4 * w + 8 * mib;
  } else if (quality <= 9) {
    tables = 4 * w + 48 * mib;  // the hash grows with the quality, not the window
  } else if (largest <= 256 * 1024) {
    tables = largest * 200 + 4 * mib;
  } else {
    tables = 14 * w + 20 * mib;  // the search tree: two entries for every position of the window
  }
  // The thread: its stack, the heap the C library reserves for it, the pieces of input and
  // output, and the blocks rounded up to huge pages.
  constexpr std::uint64_t thread = 80 * mib;
  return tables + thread;
}

unsigned encoders_that_fit(unsigned wanted, std::uint64_t per_encoder, std::uint64_t usable) {
  if (usable == 0 || per_encoder == 0) return std::max(wanted, 1u);
  const std::uint64_t fit = usable / 2 / per_encoder;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, std::max(wanted, 1u)));
}

std::uint64_t least_known(std::initializer_list<std::uint64_t> limits) {
  std::uint64_t least = 0;
  for (const std::uint64_t limit : limits) {
    if (limit != 0 && (least == 0 || limit < least)) least = limit;
  }
  return least;
}

std::optional<std::uint64_t> available_in_meminfo(std::string_view meminfo) {
  constexpr std::string_view key = "MemAvailable:";
  for (std::size_t at = 0; at < meminfo.size();) {
    const std::size_t end = std::min(meminfo.find('\n', at), meminfo.size());
    const std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key)) continue;
    const std::optional<std::uint64_t> kib = leading_number(line.substr(key.size()));
    if (!kib || !line.ends_with(" kB") || *kib > UINT64_MAX / 1024) return std::nullopt;
    return *kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> cgroup_memory_max(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return leading_number(text);
}

std::optional<std::string_view> cgroup_path(std::string_view proc_self_cgroup) {
  // Version 2 has one line, "0::PATH"; the lines of version 1 controllers name their hierarchy.
  for (std::size_t at = 0; at < proc_self_cgroup.size();) {
    const std::size_t end = std::min(proc_self_cgroup.find('\n', at), proc_self_cgroup.size());
    const std::string_view line = proc_self_cgroup.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("0::/")) return line.substr(3);
  }
  return std::nullopt;
}

}  // namespace pack
