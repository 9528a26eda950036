#include "pack/compression.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "pack/encoder_memory.h"
#include "pack/file_io.h"
#include "pack/folder_walk.h"
#include "pack/launch_target.h"
#include "pack/open_beneath.h"
#include "pack/output_file.h"
#include "pack/pack_names.h"
#include "pack/process.h"
#include "pack/progress.h"
#include "pack/work_order.h"
#include "payload/launcher_settings.h"
#include "payload/md5.h"
#include "payload/payload_writer.h"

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

using Encoder = UniqueResource<BrotliEncoderState*, BrotliEncoderDestroyInstance>;

namespace {

// The line that reports this thread's file when the encoder's memory runs out.
thread_local const std::string* out_of_memory_line = nullptr;

// The encoder cannot go on without the memory it asks for, nor hand the failure back: the
// library would end the process without a word. So the report is made here, naming the
// file, and the process ends without its output.
void* encoder_memory_or_end(void* opaque, std::size_t size) {
  if (void* memory = encoder_alloc(opaque, size)) return memory;
  end_without_output(out_of_memory_line ? *out_of_memory_line : "vantoria-pack: out of memory\n");
}

std::string out_of_memory_text(const std::filesystem::path& path) {
  return "out of memory while compressing " + shown(path);
}

}  // namespace

Expected<void> compress_file(SourceFile& file, const std::string& target, int root_fd,
                             const PackOptions& options, StreamStore& store,
                             std::atomic<std::uint64_t>& done_bytes) {
  const Expected<UniqueFd> in = open_packed_file(root_fd, file.resolved, file.path);
  if (!in) return in.error();
  const int fd = in->get();
  bool regular = false;
  std::uint64_t size = 0;
  if (!file_kind_and_size(fd, regular, size))
    return failure("cannot read " + shown(file.path) + ": " + system_error_text(errno));
  if (!regular) return failure("cannot read " + shown(file.path) + ": it is no longer a regular file");
  // Exactly the size seen now is read, and the file must be the same afterwards: one that
  // is written meanwhile (a log that grows, a file cut short or replaced in place) would
  // give a stream of neither version, or a read without end.
  FileVersion seen;
  if (!file_version(fd, seen))
    return failure("cannot read " + shown(file.path) + ": " + system_error_text(errno));
  const auto changed = [&] {
    return failure(shown(file.path) + " changed while it was packed; pack a folder nothing writes to");
  };

  const std::string out_of_memory = "vantoria-pack: " + out_of_memory_text(file.path) + "\n";
  out_of_memory_line = &out_of_memory;
  struct ReportedHere {
    ~ReportedHere() { out_of_memory_line = nullptr; }
  } reported_here;
  const Encoder encoder(BrotliEncoderCreateInstance(encoder_memory_or_end, encoder_free, nullptr));
  if (!encoder) throw std::bad_alloc();
  BrotliEncoderState* const state = encoder.get();
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(options.quality));
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(options.window));
  // The size lets the encoder fit its tables to the file, as a one-shot call would.
  BrotliEncoderSetParameter(state, BROTLI_PARAM_SIZE_HINT,
                            static_cast<std::uint32_t>(std::min<std::uint64_t>(file.size, 1u << 30)));

  constexpr std::size_t piece_size = 1 << 20;
  static_assert(piece_size >= launch_target_head_size, "the first piece is the head the target check needs");
  std::vector<unsigned char> piece(piece_size), out;
  Md5 md5;
  const auto keep_output = [&](bool all) -> Expected<void> {
    if (out.empty() || (!all && out.size() < piece_size)) return {};
    if (auto fits = entry_size_fault(file.name.size(), file.stream.size + out.size()); !fits) {
      return failure(shown(file.path) + ": " + fits.error().message);
    }
    auto held = hold_piece(store, file.stream, std::move(out));
    out = {};
    return held;
  };
  for (bool first = true;; first = false) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), seen.size - file.content_size));
    std::size_t filled = 0;
    while (filled < wanted) {
      const std::int64_t got = read_some(fd, piece.data() + filled, wanted - filled);
      if (got < 0) return failure("cannot read " + shown(file.path) + ": " + system_error_text(errno));
      if (got == 0) return changed();
      filled += static_cast<std::size_t>(got);
    }
    if (first && file.name == target) {
      if (auto fits = launch_target_fault(file.name, {piece.data(), filled}); !fits) {
        return failure("the launch target " + shown(file.path) + ": " + fits.error().message);
      }
    }
    md5.update({piece.data(), filled});
    file.content_size += filled;
    done_bytes += filled;
    const bool last = filled < piece.size();
    const BrotliEncoderOperation operation = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    std::size_t in_left = filled;
    const std::uint8_t* next_in = piece.data();
    do {
      std::size_t out_left = 0;
      if (!BrotliEncoderCompressStream(state, operation, &in_left, &next_in, &out_left, nullptr, nullptr)) {
        return failure("cannot compress " + shown(file.path));
      }
      std::size_t size = 0;
      while (const std::uint8_t* produced = BrotliEncoderTakeOutput(state, &size)) {
        if (size == 0) break;
        out.insert(out.end(), produced, produced + size);
        size = 0;
        if (auto kept = keep_output(false); !kept) return kept;
      }
    } while (in_left > 0 || BrotliEncoderHasMoreOutput(state) || (last && !BrotliEncoderIsFinished(state)));
    if (last) break;
  }
  FileVersion after;
  if (!file_version(fd, after))
    return failure("cannot read " + shown(file.path) + ": " + system_error_text(errno));
  if (after != seen) return changed();
  if (auto kept = keep_output(true); !kept) return kept;
  file.digest = to_hex(md5.finish());
  return {};
}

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

Expected<std::uint64_t> pack_files(std::vector<SourceFile>& files, const std::string& target, int root_fd,
                                   const PackOptions& options, std::optional<Launcher> launcher) {
  OutputFile file(options.output);
  if (auto opened = file.open(std::move(launcher)); !opened) return opened.error();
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
      try {
        if (auto compressed = compress_file(source, target, root_fd, options, store, done_bytes);
            !compressed) {
          source.error = compressed.error().message;
          failed = true;
        }
      } catch (const std::bad_alloc&) {
        source.error = out_of_memory_text(source.path);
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
      return write_in_order(files, target, file.out, store, lock, progressed, finished, failed, started);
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
  if (auto committed = file.commit(); !committed) return committed.error();
  return written_size_of_image(file.out);
}

namespace {

// One line a file, in image order, with a header line: tab-separated, for a script.
Expected<void> write_timings(const std::vector<SourceFile>& files, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "start\tend\tcpu\twritten\tsize\tstored\tname\n";
  char line[160];
  for (const auto& f : files) {
    std::snprintf(line, sizeof line, "%.6f\t%.6f\t%.6f\t%.6f\t%llu\t%llu\t", f.compress_start, f.compress_end,
                  f.compress_cpu, f.written_at, static_cast<unsigned long long>(f.content_size),
                  static_cast<unsigned long long>(f.stream.size));
    out << line << f.name << '\n';
  }
  out.close();
  if (!out) return failure("cannot write " + shown(path));
  return {};
}

}  // namespace

Expected<int> pack(const PackOptions& options, std::span<const unsigned char> stub) {
  const Clock::time_point start = Clock::now();
  std::optional<Launcher> launcher;
  if (!options.image_only) {
    Expected<Launcher> prepared = prepared_launcher(options, stub);
    if (!prepared) return prepared.error();
    launcher = std::move(*prepared);
  }
  std::error_code ec;
  const fs::path app_dir = plain_path(options.app_dir);
  if (!fs::is_directory(system_path(app_dir), ec)) return failure("not a folder: " + shown(options.app_dir));
  const fs::path root = walk_path(app_dir, ec);
  if (ec) return failure("cannot read " + shown(options.app_dir) + ": " + ec.message());
  const std::vector<fs::path> roots = {fs::absolute(app_dir).lexically_normal(), root};
  const UniqueFd root_fd(open_folder_for_lookup(system_path(root)));
  if (!root_fd) return failure("cannot open " + shown(root) + ": " + system_error_text(errno));
  FileIdentity root_identity;
  if (!file_identity(root_fd.get(), root_identity))
    return failure("cannot read " + shown(root) + ": " + system_error_text(errno));
  if (auto allowed = output_fault(options.output, root_identity); !allowed) {
    return failure("refusing to write " + shown(options.output) + ": " + allowed.error().message);
  }

  // A folder given in the extended-length form is shown in it.
  Expected<std::vector<SourceFile>> walked =
      source_files(root, app_dir == options.app_dir ? root : options.app_dir);
  if (!walked) return walked.error();
  std::vector<SourceFile>& files = *walked;
  for (const SourceFile& f : files) {
    if (options.fast_start && is_start_record_name(f.name)) return refuse_start_record_name(shown(f.path));
    if (marks_its_folder(options) && may_name_owner_marker(f.name))
      return refuse_owner_marker_name(shown(f.path));
  }

  const Expected<std::string> target = launch_target(files, options, roots, root_fd.get());
  if (!target) return target.error();
  const Expected<std::uint64_t> packed = pack_files(files, *target, root_fd.get(), options, std::move(launcher));
  if (!packed) return packed.error();
  if (!options.timings.empty()) {
    if (auto written = write_timings(files, options.timings); !written) return written.error();
  }
  if (!options.quiet) {
    std::uint64_t input_bytes = 0;
    for (const auto& f : files) input_bytes += f.content_size;
    std::error_code ignored;
    const std::uint64_t image_bytes = fs::file_size(options.output, ignored);  // a launcher or a bare image
    const double seconds = seconds_since(start);
    std::fprintf(
        stderr, "vantoria-pack: %s\n",
        closing_text(files.size(), input_bytes, shown(options.output), image_bytes, seconds).c_str());
    if (!options.image_only) print_launcher_name_note(options.output);
    print_size_of_image_note(*packed);
  }
  return 0;
}

}  // namespace pack
