// vantoria-pack: packs a folder into a launcher (or a bare payload image), wraps an
// existing image into a launcher, and lists, checks or unpacks either.
//
//   vantoria-pack APP_DIR LAUNCH_TARGET -o OUT.exe [--image-only] [--quality Q] [--window W] [--jobs N]
//   vantoria-pack --embed IMAGE -o OUT.exe
//   vantoria-pack --list FILE | --verify FILE | --extract DIR FILE
//
// Its command line is read in pack_command_line.
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pack/case_fold.h"
#include "pack/extract_paths.h"
#include "pack/folder_walk.h"
#include "pack/held_streams.h"
#include "pack/image_output.h"
#include "pack/launch_target.h"
#include "pack/launcher_resources.h"
#include "pack/launcher_stub.h"
#include "pack/name_collisions.h"
#include "pack/open_beneath.h"
#include "pack/output_file.h"
#include "pack/pack_command_line.h"
#include "pack/pack_files.h"
#include "pack/pack_names.h"
#include "pack/pe_image.h"
#include "pack/progress.h"
#include "payload/bin_reader.h"
#include "payload/io_limits.h"
#include "payload/md5.h"
#include "payload/payload_writer.h"
#include "payload/pe_headers.h"
#include "payload/stream_decoder.h"
#include "payload/utf.h"

namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string shown(const fs::path& path) { return printable(utf8_of(path)); }

std::string system_error_text(int error) { return std::strerror(error); }

struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int fd) : fd(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  ~UniqueFd() { close_file(fd); }
};

// The content of the open file `fd`, or its first `limit` bytes.
std::vector<unsigned char> read_all(int fd, const fs::path& path, std::size_t limit = SIZE_MAX) {
  const auto failed = [&](int error) {
    return Failure("cannot read " + shown(path) + ": " + system_error_text(error));
  };
  bool regular = false;
  std::uint64_t file_size = 0;
  if (!file_kind_and_size(fd, regular, file_size)) throw failed(errno);
  if (!regular) throw Failure("cannot read " + shown(path) + ": it is not a regular file");
  std::vector<unsigned char> bytes(std::min<std::size_t>(static_cast<std::size_t>(file_size), limit));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled >= limit) break;
      bytes.resize(
          std::min<std::size_t>(bytes.size() + 65536, limit));  // the file grew, or its size was not known
    }
    const std::int64_t got = read_some(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) throw failed(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// A packed file, opened below the folder's descriptor: a link swapped in since the walk
// cannot lead the read outside.
std::vector<unsigned char> read_packed_file(int root_fd, const fs::path& relative, const fs::path& path,
                                            std::size_t limit = SIZE_MAX) {
  const int fd = open_beneath(root_fd, relative);
  if (fd == -EXDEV || fd == -ELOOP) {
    throw Failure(
        "cannot read " + shown(path) +
        ": it was changed during the pack into a link that leads outside the folder or through a link");
  }
  if (fd < 0) throw Failure("cannot read " + shown(path) + ": " + system_error_text(-fd));
  const UniqueFd file(fd);
  return read_all(file.fd, path, limit);
}

void write_all(int fd, const void* data, std::size_t size, const fs::path& path) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::int64_t put = write_some(fd, bytes, size);
    if (put < 0) throw Failure("cannot write " + shown(path) + ": " + system_error_text(errno));
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

struct SourceFile {
  fs::path path;
  fs::path resolved;     // below the folder, without links, as the walk found it
  std::string relative;  // as walked, "/"-separated
  std::string name;      // as stored: .\folder\file
  HeldStream stream;     // the compressed content, until written
  std::string digest;
  std::uintmax_t size = 0;         // when listed
  std::uint64_t content_size = 0;  // as read
  std::string error;               // why it could not be packed
};

// Every regular file below `dir`. Links are followed while they stay inside `root`; a link
// back to a folder being walked would make the walk endless, so it is refused.
void collect(const fs::path& root, const fs::path& dir, const fs::path& relative,
             std::vector<fs::path>& walking, std::vector<SourceFile>& files) {
  std::error_code ec;
  walking.push_back(walk_path(dir, ec));
  const std::vector<fs::path> children = folder_entries(dir, ec);
  if (ec) throw Failure("cannot list " + shown(dir) + ": " + ec.message());
  for (const fs::path& path : children) {
    const fs::path rel = relative / path.filename();
    const fs::file_status status = fs::symlink_status(system_path(path), ec);
    if (ec) throw Failure("cannot read " + shown(path) + ": " + ec.message());
    fs::path resolved = path;
    if (fs::is_symlink(status)) {
      resolved = walk_path(path, ec);
      if (ec) throw Failure(shown(path) + ": the symbolic link leads nowhere (" + ec.message() + ")");
      if (!path_inside(root, resolved)) {
        throw Failure(shown(path) + ": the symbolic link points outside " + shown(root) + " (to " +
                      shown(resolved) + ")");
      }
    }
    const fs::file_status target = fs::status(system_path(resolved), ec);
    if (ec) throw Failure("cannot read " + shown(path) + ": " + ec.message());
    if (fs::is_directory(target)) {
      if (std::find(walking.begin(), walking.end(), walk_path(resolved, ec)) != walking.end()) {
        throw Failure(shown(path) + ": the symbolic link leads back to a folder that holds it");
      }
      collect(root, path, rel, walking, files);
    } else if (fs::is_regular_file(target)) {
      SourceFile file;
      file.path = path;
      try {
        file.name = stored_name(rel);
      } catch (const std::runtime_error& e) {
        throw Failure(shown(path) + ": " + e.what());
      }
      const fs::path real = walk_path(resolved, ec);
      if (ec) throw Failure("cannot read " + shown(path) + ": " + ec.message());
      file.resolved = real.lexically_relative(root);
      file.relative = rel.generic_string();
      file.size = fs::file_size(system_path(real), ec);
      files.push_back(std::move(file));
    } else {
      throw Failure(shown(path) + ": not a regular file or folder");
    }
  }
  walking.pop_back();
}

// Reports the bytes compressed so far from a thread of its own: on a terminal a bar
// redrawn in place, otherwise (a CI log) a plain line every few seconds.
struct ProgressReport {
  bool on = false;
  bool terminal = false;
  const std::atomic<std::uint64_t>& done;
  std::uint64_t total;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::mutex lock;
  std::condition_variable wake;
  bool stopped = false;
  std::thread thread;

  ProgressReport(bool quiet, const std::atomic<std::uint64_t>& done, std::uint64_t total)
      : on(!quiet), terminal(error_stream_is_terminal()), done(done), total(total) {
    if (!on) return;
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      on = false;  // no progress is better than no pack
    }
  }
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;
  ~ProgressReport() { stop(); }

  double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
  void print() {
    const std::string text = progress_text(done, total, seconds(), terminal);
    if (terminal) {
      std::fprintf(stderr, "\rvantoria-pack: %s\033[K", text.c_str());
    } else {
      std::fprintf(stderr, "vantoria-pack: %s\n", text.c_str());
    }
  }
  void run() {
    const auto period = terminal ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
    std::unique_lock held(lock);
    while (!wake.wait_for(held, period, [this] { return stopped; })) print();
  }
  void stop() {
    if (!thread.joinable()) return;
    {
      std::lock_guard held(lock);
      stopped = true;
    }
    wake.notify_one();
    thread.join();
  }
  // The bar's last state stays on the terminal, complete when the work was.
  void finish(bool complete) {
    stop();
    if (on && terminal) {
      if (complete) print();
      std::fprintf(stderr, "\n");
    }
  }
};

// The launcher the packer carries, ready to take a payload section.
PeImage launcher_image() {
  const auto stub = launcher_stub();
  PeImageResult loaded = load_pe_image({stub.begin(), stub.end()});
  if (!loaded.image) throw Failure("the launcher carried by this packer cannot be extended: " + loaded.error);
  return std::move(*loaded.image);
}

// The launcher image with the sections it gets before the payload, and their bytes.
struct Launcher {
  PeImage image;
  std::vector<std::vector<unsigned char>> contents;
};

// The carried launcher, with the icon and file properties asked for. Everything is read
// and checked here, before any output is opened.
Launcher prepared_launcher(const PackOptions& options);

// Writes `output` through a temporary file beside it (see output_file.h); a launcher is
// executable like any program.
struct OutputFile {
  PendingOutput pending;
  ImageOutput out;

  // No launcher: a bare image.
  OutputFile(const fs::path& output, std::optional<Launcher> launcher) : pending(output) {
    if (launcher) make_executable(pending.fd);
    out = launcher ? open_launcher_output(std::move(launcher->image), launcher->contents, pending.fd,
                                          utf8_of(output))
                   : open_bare_output(pending.fd, utf8_of(output));
  }
  void commit() {
    finish_output(out);
    pending.commit();
  }
};

void put(ImageOutput& out, std::string_view text) { write_image_bytes(out, as_bytes(text)); }

// Reads `file` in pieces into the encoder and its digest, holding the stream it gives in
// `file.stream`; memory per file stays at the encoder's and two pieces.
void compress_file(SourceFile& file, const std::string& target, int root_fd, const PackOptions& options,
                   StreamStore& store, std::atomic<std::uint64_t>& done_bytes) {
  const int fd = open_beneath(root_fd, file.resolved);
  if (fd == -EXDEV || fd == -ELOOP) {
    throw Failure(
        "cannot read " + shown(file.path) +
        ": it was changed during the pack into a link that leads outside the folder or through a link");
  }
  if (fd < 0) throw Failure("cannot read " + shown(file.path) + ": " + system_error_text(-fd));
  const UniqueFd in(fd);
  bool regular = false;
  std::uint64_t size = 0;
  if (!file_kind_and_size(in.fd, regular, size))
    throw Failure("cannot read " + shown(file.path) + ": " + system_error_text(errno));
  if (!regular) throw Failure("cannot read " + shown(file.path) + ": it is no longer a regular file");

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
      throw Failure(shown(file.path) + ": " + *fault);
    }
    hold_piece(store, file.stream, std::move(out));
    out = {};
  };
  for (bool first = true;; first = false) {
    std::size_t filled = 0;
    while (filled < piece.size()) {
      const std::int64_t got = read_some(in.fd, piece.data() + filled, piece.size() - filled);
      if (got < 0) throw Failure("cannot read " + shown(file.path) + ": " + system_error_text(errno));
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    if (first && file.name == target) {
      if (auto fault = launch_target_fault(file.name, {piece.data(), filled})) {
        throw Failure("the launch target " + shown(file.path) + ": " + *fault);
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
        throw Failure("cannot compress " + shown(file.path));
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

// Finished streams that wait for their turn share this much memory; the rest is spilled.
constexpr std::uint64_t held_memory_budget = 192ull << 20;

// Compresses every file on `jobs` threads while this thread writes the finished streams
// in image order, so the image does not depend on which thread took which file and no
// stream is held longer than until its turn.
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
  if (threads.empty()) throw Failure("cannot start a thread to compress with");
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
        if (!f.error.empty()) throw Failure(f.error);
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

// Any file taken unchanged as the payload image: the launcher judges it when it runs.
int embed(const PackOptions& options) {
  const fs::path &image = options.image, &output = options.output;
  Launcher launcher = prepared_launcher(options);
  const UniqueFd in(open_for_reading(image));
  if (in.fd < 0) throw Failure("cannot read " + shown(image) + ": " + system_error_text(errno));
  bool regular = false;
  std::uint64_t size = 0;
  if (!file_kind_and_size(in.fd, regular, size))
    throw Failure("cannot read " + shown(image) + ": " + system_error_text(errno));
  if (!regular) throw Failure("cannot read " + shown(image) + ": it is not a regular file");
  if (auto fault = output_fault(output, {}))
    throw Failure("refusing to write " + shown(output) + ": " + *fault);
  OutputFile file(output, std::move(launcher));
  check_image_size(file.out, size);
  std::vector<unsigned char> piece(4 << 20);
  for (;;) {
    const std::int64_t got = read_some(in.fd, piece.data(), piece.size());
    if (got < 0) throw Failure("cannot read " + shown(image) + ": " + system_error_text(errno));
    if (got == 0) break;
    write_image_bytes(file.out, {piece.data(), static_cast<std::size_t>(got)});
  }
  file.commit();
  if (!options.quiet) {
    std::fprintf(stderr, "vantoria-pack: %s into %s\n", shown(image).c_str(), shown(output).c_str());
    print_launcher_name_note(output);
  }
  return 0;
}

// The stored name of the packed file that the launch target names, in any letter case
// (Windows would find it so), once that file is seen to be a program Windows can start.
std::string launch_target(const std::vector<SourceFile>& files, const PackOptions& options,
                          const std::vector<fs::path>& roots, int root_fd) {
  const std::string given = printable(options.launch_target);
  std::string given_path = options.launch_target;
  // An absolute path that reaches the folder only through a link is taken as resolved.
  if (path_from_utf8(given_path).is_absolute() &&
      std::none_of(roots.begin(), roots.end(), [&](const fs::path& r) {
        return path_inside(r, path_from_utf8(given_path).lexically_normal());
      })) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path_from_utf8(given_path), ec);
    if (!ec && path_inside(roots.back(), real)) given_path = utf8_of(real);
  }
  std::string wanted;
  try {
    wanted = stored_name_of_target(given_path, roots);
  } catch (const std::runtime_error& e) {
    throw Failure("the launch target " + given + ": " + e.what());
  }
  auto found =
      std::find_if(files.begin(), files.end(), [&](const SourceFile& f) { return f.name == wanted; });
  if (found == files.end()) {
    const std::string folded = case_folded(wanted);
    found = std::find_if(files.begin(), files.end(),
                         [&](const SourceFile& f) { return case_folded(f.name) == folded; });
  }
  if (found == files.end()) {
    throw Failure("the launch target " + given + " names no file in " + shown(options.app_dir));
  }
  const auto head = read_packed_file(root_fd, found->resolved, found->path, launch_target_head_size);
  if (auto fault = launch_target_fault(found->name, head)) {
    throw Failure("the launch target " + shown(found->path) + ": " + *fault);
  }
  return found->name;
}

int pack(const PackOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<Launcher> launcher;
  if (!options.image_only) launcher = prepared_launcher(options);
  std::error_code ec;
  const fs::path app_dir = plain_path(options.app_dir);
  if (!fs::is_directory(system_path(app_dir), ec)) throw Failure("not a folder: " + shown(options.app_dir));
  const fs::path root = walk_path(app_dir, ec);
  if (ec) throw Failure("cannot read " + shown(options.app_dir) + ": " + ec.message());
  const std::vector<fs::path> roots = {fs::absolute(app_dir).lexically_normal(), root};
  if (auto fault = output_fault(options.output, roots)) {
    throw Failure("refusing to write " + shown(options.output) + ": " + *fault);
  }
  const UniqueFd root_fd(open_folder_for_lookup(system_path(root)));
  if (root_fd.fd < 0) throw Failure("cannot open " + shown(root) + ": " + system_error_text(errno));

  std::vector<SourceFile> files;
  std::vector<fs::path> walking;
  // A folder given in the extended-length form is shown in it.
  collect(root, app_dir == options.app_dir ? root : options.app_dir, {}, walking, files);
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  std::vector<std::string> relatives;
  for (const auto& f : files) relatives.push_back(f.relative);
  if (const auto same = find_name_collision(relatives)) {
    throw Failure(shown(files[same->first].path) + " and " + shown(files[same->second].path) +
                  " would be the same file on Windows, which does not tell letter case apart");
  }

  const std::string target = launch_target(files, options, roots, root_fd.fd);
  pack_files(files, target, root_fd.fd, options, std::move(launcher));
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

// A file mapped for reading, so that a launcher of any size costs no copy in memory.
struct MappedFile {
  MappedBytes mapped;
  FileIdentity identity;
  explicit MappedFile(const std::string& path) {
    const UniqueFd file(open_for_reading(path_from_utf8(path)));
    bool regular = false;
    std::uint64_t size = 0;
    if (file.fd < 0 || !file_kind_and_size(file.fd, regular, size) || !file_identity(file.fd, identity)) {
      throw Failure("cannot read " + printable(path) + ": " + system_error_text(errno));
    }
    if (!regular) throw Failure("cannot read " + printable(path) + ": it is not a regular file");
    if (!map_file(file.fd, size, mapped)) {
      throw Failure("cannot read " + printable(path) + ": " + system_error_text(errno));
    }
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { unmap_file(mapped); }
  ByteView bytes() const { return {mapped.data, mapped.size}; }
};

// The input files are mapped, not read: `--icon bin/app.exe` may name a large program.
Launcher prepared_launcher(const PackOptions& options) {
  Launcher launcher{launcher_image(), {}};
  if (!options.custom_resources()) return launcher;  // the stub's own resources, unchanged
  const auto refused = [](const std::string& what, const fs::path& path, const std::exception& e) {
    return Failure(what + " " + shown(path) + ": " + e.what());
  };
  ResourceSet resources;
  try {
    resources.icons = options.icon.empty() ? icon_images_from_pe(launcher_stub())
                                           : read_icon_images(MappedFile(utf8_of(options.icon)).bytes());
  } catch (const Failure&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw refused("the icon", options.icon.empty() ? fs::path("of the launcher") : options.icon, e);
  }
  if (!options.version_from.empty()) {
    try {
      resources.version = version_from_pe(MappedFile(utf8_of(options.version_from)).bytes());
    } catch (const Failure&) {
      throw;
    } catch (const std::runtime_error& e) {
      throw refused("the version resource of", options.version_from, e);
    }
  } else if (options.version.any()) {
    resources.version = VersionResource{build_version_info(options.version), 1033};
  }
  launcher.contents.push_back(add_resource_section(launcher.image, resources));
  return launcher;
}

// The payload image of a launcher (its payload section, as the launcher sees it), or the
// whole file when it is a bare image.
ByteView payload_of(ByteView file, const std::string& path) {
  if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z') return file;
  const Expected<PeHeaders> read = read_pe_headers(file, PeChecks::launcher);
  if (!read)
    throw Failure(printable(path) +
                  " is an executable whose headers cannot be read: " + read.error().message);
  const PeSection* section = find_section(*read, payload_section_name);
  if (!section) throw Failure(printable(path) + " is an executable without a payload image");
  // Bytes beyond the section's raw data are zeros once loaded; a file cut short holds none.
  if (section->virtual_size > section->raw_size ||
      std::uint64_t{section->raw_offset} + section->raw_size > file.size()) {
    throw Failure(printable(path) + ": the payload section is cut short");
  }
  return file.subspan(section->raw_offset, section->virtual_size);
}

BinReader parse_image(ByteView image, const std::string& path) {
  Expected<BinReader> reader = BinReader::parse(image);
  if (!reader) throw Failure(printable(path) + " is not a valid payload image: " + reader.error().message);
  return std::move(*reader);
}

struct Decoded {
  bool ok = false;
  std::string digest;  // of the content, when decoded
  std::uint64_t size = 0;
};

// Decodes one Brotli stream piece by piece, digesting the content and, given a file,
// writing it there. Not ok when the stream is damaged, cut short or followed by other bytes.
Decoded decode(ByteView data, int fd = -1, const fs::path& path = {}) {
  const StreamDecoder decoder = make_stream_decoder();
  if (!decoder) throw Failure("cannot create a Brotli decoder");
  Md5 md5;
  Decoded out;
  std::vector<unsigned char> buffer(1 << 16);
  DecodeStep step;
  do {
    step = decode_step(decoder, data, buffer);
    data = data.subspan(step.consumed);
    md5.update({buffer.data(), step.produced});
    if (fd >= 0) write_all(fd, buffer.data(), step.produced, path);
    out.size += step.produced;
  } while (step.status == DecodeStatus::needs_room);
  out.ok = step.status == DecodeStatus::ended && data.empty();
  out.digest = to_hex(md5.finish());
  return out;
}

std::string digest_text(const PayloadEntry& e) {
  return printable(std::string(e.digest.begin(), e.digest.end()));
}

int list(const std::string& path) {
  const MappedFile file(path);
  const BinReader reader = parse_image(payload_of(file.bytes(), path), path);
  for (const auto& e : reader.entries) {
    const Decoded content = decode(e.data);
    const std::string unpacked = content.ok ? std::to_string(content.size) : "damaged";
    std::printf("%s  %12zu  %12s  %s\n", digest_text(e).c_str(), e.data.size(), unpacked.c_str(),
                printable(e.name).c_str());
  }
  std::printf("launch target: %s\n", printable(reader.launch_target).c_str());
  return 0;
}

int verify(const std::string& path) {
  const MappedFile file(path);
  const BinReader reader = parse_image(payload_of(file.bytes(), path), path);
  int faults = 0;
  const auto fault = [&](const std::string& text) {
    std::fprintf(stderr, "vantoria-pack: %s\n", text.c_str());
    ++faults;
  };
  for (const auto& e : reader.entries) {
    const std::string name = printable(e.name);
    const std::string digest = digest_text(e);
    const Decoded content = decode(e.data);
    if (!content.ok) {
      fault(name + ": the compressed data cannot be decoded");
    } else if (content.digest != digest) {
      fault(name + ": the digest " + digest + " does not match the content's " + content.digest);
    }
  }
  if (std::none_of(reader.entries.begin(), reader.entries.end(),
                   [&](const PayloadEntry& e) { return e.name == reader.launch_target; })) {
    fault("the launch target " + printable(reader.launch_target) + " names no entry");
  }
  std::printf("%zu entries, %d faults\n", reader.entries.size(), faults);
  return faults ? 1 : 0;
}

// Owns an open folder of the extraction.
struct UniqueFolder {
  FolderHandle folder;
  UniqueFolder() = default;
  UniqueFolder(const UniqueFolder&) = delete;
  UniqueFolder& operator=(const UniqueFolder&) = delete;
  UniqueFolder(UniqueFolder&& other) noexcept : folder(std::exchange(other.folder, {})) {}
  ~UniqueFolder() { close_folder(folder); }
};

// Opens (creating it if need be) the folder `name` inside `parent`, never following a
// link, so that nothing planted in the destination leads the files elsewhere.
UniqueFolder open_folder(const FolderHandle& parent, const std::string& name, const fs::path& shown_path) {
  UniqueFolder folder;
  if (!open_subfolder(parent, name, folder.folder))
    throw Failure("cannot open the folder " + shown(shown_path) + ": " + system_error_text(errno));
  return folder;
}

// A file being unpacked, under a temporary name beside its own until it is complete and
// checked; removed unless it was renamed into place.
struct PendingFile {
  const FolderHandle& folder;
  std::string name;
  UniqueFd out{-1};
  PendingFile(const FolderHandle& folder, const fs::path& where) : folder(folder) {
    out.fd = create_temporary_in(folder, name);
    if (out.fd < 0) {
      name.clear();
      throw Failure("cannot write a temporary file beside " + shown(where) + ": " + system_error_text(errno));
    }
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  void commit(const std::string& final_name, const fs::path& where) {
    close_file(std::exchange(out.fd, -1));
    if (!rename_in(folder, name, final_name))
      throw Failure("cannot write " + shown(where) + ": " + system_error_text(errno));
    name.clear();
  }
  ~PendingFile() {
    close_file(std::exchange(out.fd, -1));
    if (!name.empty()) remove_in(folder, name);
  }
};

// Unpacks every entry below `dir` under the name the launcher would give it, without
// running anything. Names the launcher refuses are refused here too (by the reader).
int extract(const fs::path& dir, const std::string& path, bool quiet) {
  const MappedFile file(path);
  const BinReader reader = parse_image(payload_of(file.bytes(), path), path);
  std::vector<std::string> names;
  for (const auto& e : reader.entries) names.push_back(e.name);
  const std::vector<std::vector<std::string>> paths = extract_paths(names);
  const auto where_of = [&](const std::vector<std::string>& parts) {
    fs::path where = dir;
    for (const auto& part : parts) where /= path_from_utf8(part);
    return where;
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].empty()) throw Failure("the entry " + printable(names[i]) + " names no file");
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  UniqueFolder root;
  if (!open_extract_root(dir, root.folder))
    throw Failure("cannot open the folder " + shown(dir) + ": " + system_error_text(errno));
  // The input is mapped while its entries are written: replaced, it would be lost, and
  // written through, it would change under the reads.
  for (const auto& parts : paths) {
    bool exists = false;
    FileIdentity there;
    if (!identity_below(root.folder, parts, exists, there))
      throw Failure("cannot read " + shown(where_of(parts)) + ": " + system_error_text(errno));
    if (exists && there == file.identity) {
      throw Failure("refusing to write " + shown(where_of(parts)) + ": it is " + printable(path) +
                    ", the file being extracted");
    }
  }
  int faults = 0;
  std::size_t written = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const PayloadEntry& e = reader.entries[i];
    const std::vector<std::string>& parts = paths[i];
    fs::path where = dir;
    std::vector<UniqueFolder> folders;
    const FolderHandle* parent = &root.folder;
    for (std::size_t j = 0; j + 1 < parts.size(); ++j) {
      where /= path_from_utf8(parts[j]);
      folders.push_back(open_folder(*parent, parts[j], where));
      parent = &folders.back().folder;
    }
    where /= path_from_utf8(parts.back());
    PendingFile pending(*parent, where);
    const Decoded content = decode(e.data, pending.out.fd, where);
    if (!content.ok) throw Failure(printable(e.name) + ": the compressed data cannot be decoded");
    if (content.digest != digest_text(e)) {
      std::fprintf(stderr, "vantoria-pack: %s: the digest %s does not match the content's %s\n",
                   printable(e.name).c_str(), digest_text(e).c_str(), content.digest.c_str());
      ++faults;
      continue;
    }
    pending.commit(parts.back(), where);
    ++written;
  }
  if (!quiet) {
    std::fprintf(stderr, "vantoria-pack: %zu %s into %s\n", written, written == 1 ? "file" : "files",
                 shown(dir).c_str());
  }
  return faults ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
  const ParsedCommandLine parsed = parse_pack_command_line(command_line_arguments(argc, argv));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "vantoria-pack: %s\nTry 'vantoria-pack --help' for more information.\n",
                 parsed.error.c_str());
    return 2;
  }
  const PackOptions& options = parsed.options;
  try {
    switch (options.command) {
      case PackCommand::help:
        std::fputs(pack_usage_text, stdout);
        return 0;
      case PackCommand::version:
        std::printf("vantoria-pack %s\n", VANTORIA_VERSION);
        return 0;
      case PackCommand::list:
        return list(utf8_of(options.image));
      case PackCommand::verify:
        return verify(utf8_of(options.image));
      case PackCommand::extract:
        return extract(options.extract_dir, utf8_of(options.image), options.quiet);
      case PackCommand::embed:
        return embed(options);
      case PackCommand::pack:
        return pack(options);
    }
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantoria-pack: %s\n", e.what());
    return 1;
  }
}
