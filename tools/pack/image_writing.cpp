#include "pack/image_writing.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "pack/compression.h"
#include "pack/encoder_memory.h"
#include "pack/held_streams.h"
#include "pack/file_io.h"
#include "pack/process.h"
#include "pack/progress.h"
#include "pack/work_order.h"
#include "payload/payload_writer.h"
#include "payload/utf.h"

namespace pack {
using namespace payload;

namespace fs = std::filesystem;

namespace {

// Finished streams that wait for their turn share this much memory; the rest is spilled.
constexpr std::uint64_t held_memory_budget = 192ull << 20;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

namespace {

// Slices of a file to judge its content by; empty when it cannot be read now (compressing
// it will then say why).
std::vector<unsigned char> content_sample(const SourceFile& file, int root_fd) {
  constexpr std::uint64_t slice = 4096;
  const Expected<UniqueFd> in = open_packed_file(root_fd, file.resolved, file.path);
  if (!in) return {};
  std::vector<unsigned char> sample;
  for (const std::uint64_t at : sample_offsets(file.size, slice)) {
    const std::size_t start = sample.size();
    sample.resize(start + slice);
    const std::int64_t got = read_full_at(in->get(), sample.data() + start, slice, at);
    if (got < 0) return {};
    sample.resize(start + static_cast<std::size_t>(got));
  }
  return sample;
}

// The longest work first. Only the largest files are worth a look at their content: the
// order of the many small ones changes the end by little.
std::vector<std::size_t> compression_order(const std::vector<SourceFile>& files, int root_fd, unsigned jobs) {
  std::vector<WorkItem> items(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) items[i].size = files[i].size;
  const std::vector<std::size_t> by_size = work_order(items);
  for (std::size_t k = 0; k < std::min(by_size.size(), sampled_files(jobs)); ++k) {
    items[by_size[k]].kind = content_kind(content_sample(files[by_size[k]], root_fd));
  }
  return work_order(items);
}

Expected<void> put(ImageOutput& out, std::string_view text) { return write_image_bytes(out, as_bytes(text)); }

// Writes the finished streams in image order as they come; stops at the first file that
// failed (its error is then in `files`) or at a failed write.
Expected<void> write_in_order(std::vector<SourceFile>& files, const std::string& target, ImageOutput& out,
                              StreamStore& store, std::mutex& lock, std::condition_variable& progressed,
                              const std::vector<char>& finished, const std::atomic<bool>& failed,
                              Clock::time_point started) {
  std::vector<unsigned char> buffer;
  std::string fields = image_start();
  for (std::size_t i = 0; i < files.size(); ++i) {
    {
      std::unique_lock held(lock);
      progressed.wait(held, [&] { return finished[i] || failed; });
      if (!finished[i] || !files[i].error.empty()) return {};
    }
    SourceFile& f = files[i];
    fields += entry_start(f.name, f.stream.size);
    if (auto written = put(out, fields); !written) return written;
    for (const HeldPiece& piece : f.stream.pieces) {
      if (!piece.spilled) {
        if (auto written = write_image_bytes(out, piece.bytes); !written) return written;
        continue;
      }
      buffer.resize(4 << 20);
      for (std::uint64_t at = 0; at < piece.size; at += buffer.size()) {
        const std::span<unsigned char> part(buffer.data(),
                                            std::min<std::uint64_t>(buffer.size(), piece.size - at));
        if (auto read = read_spilled(store, piece, at, part); !read) return read;
        if (auto written = write_image_bytes(out, part); !written) return written;
      }
    }
    release_stream(store, f.stream);
    f.written_at = seconds_since(started);
    fields = f.digest;
  }
  if (failed) return {};
  fields += image_end(target);
  return put(out, fields);
}

}  // namespace

Expected<void> write_image(std::vector<SourceFile>& files, const std::string& target, int root_fd,
                           const PackOptions& options, ImageOutput& out) {
  unsigned jobs = options.jobs ? options.jobs : usable_cores();
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(files.size(), 1)));
  // No more encoders at once than the memory holds; the image is the same for any number.
  std::uint64_t largest = 0;
  for (const auto& f : files) largest = std::max<std::uint64_t>(largest, f.size);
  jobs = encoders_that_fit(jobs, encoder_memory(options.quality, options.window, largest), usable_memory());
  const std::vector<std::size_t> order = compression_order(files, root_fd, jobs);
  const fs::path folder = fs::absolute(options.output).parent_path();
  StreamStore store(folder, held_memory_budget);
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done_bytes{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::condition_variable progressed;
  std::vector<char> finished(files.size(), 0);
  std::uint64_t total_bytes = 0;
  for (const auto& f : files) total_bytes += f.size;
  ProgressReport report(options.quiet, done_bytes, total_bytes);
  const Clock::time_point started = Clock::now();

  // Each thread hands its failure back in the file it took.
  const auto work = [&] {
    for (std::size_t i; !failed && (i = next++) < files.size();) {
      SourceFile& source = files[order[i]];
      source.compress_start = seconds_since(started);
      const double cpu_start = thread_cpu_seconds();
      if (auto compressed = compress_file(source, target, root_fd, options, store, done_bytes); !compressed) {
        source.error = compressed.error().message;
        failed = true;
      }
      source.compress_cpu = thread_cpu_seconds() - cpu_start;
      source.compress_end = seconds_since(started);
      {
        std::lock_guard held(lock);
        finished[order[i]] = 1;
      }
      progressed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads only take longer
    }
  }
  if (threads.empty()) return failure("cannot start a thread to compress with");
  const auto stop = [&] {
    failed = true;
    for (auto& t : threads) t.join();
    threads.clear();
  };

  Expected<void> written = [&]() -> Expected<void> {
    try {
      return write_in_order(files, target, out, store, lock, progressed, finished, failed, started);
    } catch (...) {
      stop();
      throw;
    }
  }();
  const bool complete = written && !failed;
  stop();
  report.finish(complete);
  if (!written) return written.error();
  // Of the files that failed, the first in image order is named.
  for (const auto& f : files) {
    if (!f.error.empty()) return failure(f.error);
  }
  return {};
}

}  // namespace pack
