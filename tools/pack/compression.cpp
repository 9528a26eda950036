#include "pack/compression.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "pack/folder_walk.h"
#include "pack/launch_target.h"
#include "pack/output_file.h"
#include "pack/pack_files.h"
#include "pack/pack_names.h"
#include "pack/progress.h"
#include "payload/md5.h"
#include "payload/payload_writer.h"

namespace fs = std::filesystem;

namespace {

// Finished streams that wait for their turn share this much memory; the rest is spilled.
constexpr std::uint64_t held_memory_budget = 192ull << 20;

}  // namespace

void compress_file(SourceFile& file, const std::string& target, int root_fd, const PackOptions& options,
                   StreamStore& store, std::atomic<std::uint64_t>& done_bytes) {
  const UniqueFd in = open_packed_file(root_fd, file.resolved, file.path);
  bool regular = false;
  std::uint64_t size = 0;
  if (!file_kind_and_size(in.get(), regular, size))
    throw PackError("cannot read " + shown(file.path) + ": " + system_error_text(errno));
  if (!regular) throw PackError("cannot read " + shown(file.path) + ": it is no longer a regular file");

  struct Encoder {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    ~Encoder() { BrotliEncoderDestroyInstance(state); }
  } encoder;
  if (!encoder.state) throw std::bad_alloc();
  BrotliEncoderSetParameter(encoder.state, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(options.quality));
  BrotliEncoderSetParameter(encoder.state, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(options.window));
  // The size lets the encoder fit its tables to the file, as a one-shot call would.
  BrotliEncoderSetParameter(encoder.state, BROTLI_PARAM_SIZE_HINT,
                            static_cast<std::uint32_t>(std::min<std::uint64_t>(file.size, 1u << 30)));

  constexpr std::size_t piece_size = 1 << 20;
  static_assert(piece_size >= launch_target_head_size, "the first piece is the head the target check needs");
  std::vector<unsigned char> piece(piece_size), out;
  Md5 md5;
  const auto keep_output = [&](bool all) {
    if (out.empty() || (!all && out.size() < piece_size)) return;
    if (auto fault = entry_size_fault(file.name.size(), file.stream.size + out.size())) {
      throw PackError(shown(file.path) + ": " + *fault);
    }
    hold_piece(store, file.stream, std::move(out));
    out = {};
  };
  for (bool first = true;; first = false) {
    std::size_t filled = 0;
    while (filled < piece.size()) {
      const std::int64_t got = read_some(in.get(), piece.data() + filled, piece.size() - filled);
      if (got < 0) throw PackError("cannot read " + shown(file.path) + ": " + system_error_text(errno));
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    if (first && file.name == target) {
      if (auto fault = launch_target_fault(file.name, {piece.data(), filled})) {
        throw PackError("the launch target " + shown(file.path) + ": " + *fault);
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
      if (!BrotliEncoderCompressStream(encoder.state, operation, &in_left, &next_in, &out_left, nullptr,
                                       nullptr)) {
        throw PackError("cannot compress " + shown(file.path));
      }
      std::size_t size = 0;
      while (const std::uint8_t* produced = BrotliEncoderTakeOutput(encoder.state, &size)) {
        if (size == 0) break;
        out.insert(out.end(), produced, produced + size);
        size = 0;
        keep_output(false);
      }
    } while (in_left > 0 || BrotliEncoderHasMoreOutput(encoder.state) ||
             (last && !BrotliEncoderIsFinished(encoder.state)));
    if (last) break;
  }
  keep_output(true);
  file.digest = to_hex(md5.finish());
}

void pack_files(std::vector<SourceFile>& files, const std::string& target, int root_fd,
                const PackOptions& options, std::optional<Launcher> launcher) {
  OutputFile file(options.output, std::move(launcher));
  // Largest first, so that no big file is left to run alone at the end.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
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

  const auto work = [&] {
    for (std::size_t i; !failed && (i = next++) < files.size();) {
      SourceFile& source = files[order[i]];
      try {
        compress_file(source, target, root_fd, options, store, done_bytes);
      } catch (const std::bad_alloc&) {
        source.error = shown(source.path) + ": not enough memory to compress it";
        failed = true;
      } catch (const std::exception& e) {
        source.error = e.what();
        failed = true;
      }
      {
        std::lock_guard held(lock);
        finished[order[i]] = 1;
      }
      progressed.notify_all();
    }
  };
  unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(files.size(), 1)));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads only take longer
    }
  }
  if (threads.empty()) throw PackError("cannot start a thread to compress with");
  const auto stop = [&] {
    failed = true;
    for (auto& t : threads) t.join();
    threads.clear();
  };

  try {
    std::vector<unsigned char> buffer;
    std::string fields = image_start();
    for (std::size_t i = 0; i < files.size(); ++i) {
      {
        std::unique_lock held(lock);
        progressed.wait(held, [&] { return finished[i] || failed; });
        if (!finished[i] || !files[i].error.empty()) break;
      }
      SourceFile& f = files[i];
      fields += entry_start(f.name, f.stream.size);
      put(file.out, fields);
      for (const HeldPiece& piece : f.stream.pieces) {
        if (!piece.spilled) {
          write_image_bytes(file.out, piece.bytes);
          continue;
        }
        buffer.resize(4 << 20);
        for (std::uint64_t at = 0; at < piece.size; at += buffer.size()) {
          const std::span<unsigned char> part(buffer.data(),
                                              std::min<std::uint64_t>(buffer.size(), piece.size - at));
          read_spilled(store, piece, at, part);
          write_image_bytes(file.out, part);
        }
      }
      release_stream(store, f.stream);
      fields = f.digest;
    }
    if (failed) {
      stop();
      report.finish(false);
      // Of the files that failed, the first in image order is named.
      for (const auto& f : files) {
        if (!f.error.empty()) throw PackError(f.error);
      }
    }
    stop();
    report.finish(true);
    fields += image_end(target);
    put(file.out, fields);
  } catch (...) {
    stop();
    throw;
  }
  file.commit();
}

int pack(const PackOptions& options, std::span<const unsigned char> stub) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<Launcher> launcher;
  if (!options.image_only) launcher = prepared_launcher(options, stub);
  std::error_code ec;
  const fs::path app_dir = plain_path(options.app_dir);
  if (!fs::is_directory(system_path(app_dir), ec)) throw PackError("not a folder: " + shown(options.app_dir));
  const fs::path root = walk_path(app_dir, ec);
  if (ec) throw PackError("cannot read " + shown(options.app_dir) + ": " + ec.message());
  const std::vector<fs::path> roots = {fs::absolute(app_dir).lexically_normal(), root};
  if (auto fault = output_fault(options.output, roots)) {
    throw PackError("refusing to write " + shown(options.output) + ": " + *fault);
  }
  const UniqueFd root_fd(open_folder_for_lookup(system_path(root)));
  if (!root_fd) throw PackError("cannot open " + shown(root) + ": " + system_error_text(errno));

  // A folder given in the extended-length form is shown in it.
  std::vector<SourceFile> files = source_files(root, app_dir == options.app_dir ? root : options.app_dir);

  const std::string target = launch_target(files, options, roots, root_fd.get());
  pack_files(files, target, root_fd.get(), options, std::move(launcher));
  if (!options.quiet) {
    std::uint64_t input_bytes = 0;
    for (const auto& f : files) input_bytes += f.content_size;
    std::error_code ignored;
    const std::uint64_t image_bytes = fs::file_size(options.output, ignored);  // a launcher or a bare image
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(
        stderr, "vantoria-pack: %s\n",
        closing_text(files.size(), input_bytes, shown(options.output), image_bytes, seconds).c_str());
    if (!options.image_only) print_launcher_name_note(options.output);
  }
  return 0;
}
