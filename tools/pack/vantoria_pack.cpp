// vantoria-pack: packs a folder into a payload image for the launcher, lists one, or
// checks one. Its command line is in pack_command_line.h.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <vector>

#include "bin_reader.h"
#include "case_fold.h"
#include "io_limits.h"
#include "launch_target.h"
#include "md5.h"
#include "name_collisions.h"
#include "open_beneath.h"
#include "output_file.h"
#include "pack_command_line.h"
#include "pack_names.h"
#include "payload_writer.h"
#include "progress.h"
#include "utf.h"

namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string shown(const fs::path& path) { return printable(path.string()); }

std::string system_error_text(int error) { return std::strerror(error); }

struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int fd) : fd(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd >= 0) ::close(fd);
  }
};

// The content of the open file `fd`, or its first `limit` bytes.
std::vector<unsigned char> read_all(int fd, const fs::path& path, std::size_t limit = SIZE_MAX) {
  const auto failed = [&](int error) {
    return Failure("cannot read " + shown(path) + ": " + system_error_text(error));
  };
  struct stat info;
  if (::fstat(fd, &info) != 0) throw failed(errno);
  if (!S_ISREG(info.st_mode)) throw Failure("cannot read " + shown(path) + ": it is not a regular file");
  std::vector<unsigned char> bytes(
      std::min<std::size_t>(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), limit));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled >= limit) break;
      bytes.resize(
          std::min<std::size_t>(bytes.size() + 65536, limit));  // the file grew, or its size was not known
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw failed(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

std::vector<unsigned char> read_file(const fs::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) throw Failure("cannot read " + shown(path) + ": " + system_error_text(errno));
  return read_all(file.fd, path);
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
    const ssize_t put = ::write(fd, bytes, std::min(size, largest_io_piece));
    if (put < 0 && errno == EINTR) continue;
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
  std::vector<unsigned char> compressed;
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
  walking.push_back(fs::canonical(dir, ec));
  std::vector<fs::path> children;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    children.push_back(it->path());
  if (ec) throw Failure("cannot list " + shown(dir) + ": " + ec.message());
  for (const fs::path& path : children) {
    const fs::path rel = relative / path.filename();
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) throw Failure("cannot read " + shown(path) + ": " + ec.message());
    fs::path resolved = path;
    if (fs::is_symlink(status)) {
      resolved = fs::canonical(path, ec);
      if (ec) throw Failure(shown(path) + ": the symbolic link leads nowhere (" + ec.message() + ")");
      if (!path_inside(root, resolved)) {
        throw Failure(shown(path) + ": the symbolic link points outside " + shown(root) + " (to " +
                      shown(resolved) + ")");
      }
    }
    const fs::file_status target = fs::status(resolved, ec);
    if (ec) throw Failure("cannot read " + shown(path) + ": " + ec.message());
    if (fs::is_directory(target)) {
      if (std::find(walking.begin(), walking.end(), fs::canonical(resolved, ec)) != walking.end()) {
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
      const fs::path real = fs::canonical(resolved, ec);
      if (ec) throw Failure("cannot read " + shown(path) + ": " + ec.message());
      file.resolved = real.lexically_relative(root);
      file.relative = rel.generic_string();
      file.size = fs::file_size(real, ec);
      files.push_back(std::move(file));
    } else {
      throw Failure(shown(path) + ": not a regular file or folder");
    }
  }
  walking.pop_back();
}

// `scratch` is the calling thread's own buffer, reused from file to file. The input goes in
// pieces, each counted in `done` as it is taken, so that progress moves inside a large file.
std::vector<unsigned char> compress(const std::vector<unsigned char>& input, const PackOptions& options,
                                    const fs::path& path, std::unique_ptr<unsigned char[]>& scratch,
                                    std::size_t& scratch_size, std::atomic<std::uint64_t>& done) {
  const std::size_t bound = BrotliEncoderMaxCompressedSize(input.size()) + 1024;
  if (scratch_size < bound) {
    scratch.reset(new unsigned char[bound]);
    scratch_size = bound;
  }
  struct Encoder {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    ~Encoder() { BrotliEncoderDestroyInstance(state); }
  } encoder;
  if (!encoder.state) throw std::bad_alloc();
  BrotliEncoderSetParameter(encoder.state, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(options.quality));
  BrotliEncoderSetParameter(encoder.state, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(options.window));
  BrotliEncoderSetParameter(encoder.state, BROTLI_PARAM_SIZE_HINT,
                            static_cast<std::uint32_t>(std::min<std::size_t>(input.size(), 1u << 30)));
  constexpr std::size_t piece = 1 << 20;
  const std::uint8_t* next_in = input.data();
  std::size_t left = input.size();
  std::uint8_t* next_out = scratch.get();
  std::size_t room = scratch_size;
  for (;;) {
    const std::size_t offered = std::min(left, piece);
    std::size_t available = offered;
    const auto operation = offered == left ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    if (!BrotliEncoderCompressStream(encoder.state, operation, &available, &next_in, &room, &next_out,
                                     nullptr) ||
        room == 0) {
      throw Failure("cannot compress " + shown(path));
    }
    done += offered - available;
    left -= offered - available;
    if (operation == BROTLI_OPERATION_FINISH && BrotliEncoderIsFinished(encoder.state)) break;
  }
  return {scratch.get(), next_out};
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
      : on(!quiet), terminal(::isatty(STDERR_FILENO)), done(done), total(total) {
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

// Reads, digests and compresses every file on `jobs` threads. Each file's result lands in
// its own slot, so the image does not depend on which thread took which file.
void compress_all(std::vector<SourceFile>& files, const std::string& target, int root_fd,
                  const PackOptions& options) {
  // Largest first, so that no big file is left to run alone at the end.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done_bytes{0};
  std::atomic<bool> failed{false};
  std::uint64_t total_bytes = 0;
  for (const auto& f : files) total_bytes += f.size;
  ProgressReport report(options.quiet, done_bytes, total_bytes);
  const auto work = [&] {
    std::unique_ptr<unsigned char[]> scratch;
    std::size_t scratch_size = 0;
    for (std::size_t i; !failed && (i = next++) < files.size();) {
      SourceFile& file = files[order[i]];
      try {
        const auto content = read_packed_file(root_fd, file.resolved, file.path);
        if (file.name == target) {
          if (auto fault = launch_target_fault(file.name, content)) {
            throw Failure("the launch target " + shown(file.path) + ": " + *fault);
          }
        }
        file.content_size = content.size();
        file.digest = md5_hex(content);
        file.compressed = compress(content, options, file.path, scratch, scratch_size, done_bytes);
        if (auto fault = entry_size_fault(file.name.size(), file.compressed.size())) {
          throw Failure(shown(file.path) + ": " + *fault);
        }
      } catch (const std::bad_alloc&) {
        file.error = shown(file.path) + ": not enough memory to compress it";
        failed = true;
      } catch (const std::exception& e) {
        file.error = e.what();
        failed = true;
      }
    }
  };
  unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(files.size(), 1)));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads only take longer
    }
  }
  work();
  for (auto& t : threads) t.join();
  report.finish(!failed);
  // Of the files that failed, the first in image order is named.
  for (const auto& file : files) {
    if (!file.error.empty()) throw Failure(file.error);
  }
}

void write_image(const std::vector<SourceFile>& files, const std::string& target, PendingOutput& out) {
  const fs::path& output = out.output;
  std::string fields = image_start();
  for (const auto& f : files) {
    fields += entry_start(f.name, f.compressed.size());
    write_all(out.fd, fields.data(), fields.size(), output);
    write_all(out.fd, f.compressed.data(), f.compressed.size(), output);
    fields = f.digest;
  }
  fields += image_end(target);
  write_all(out.fd, fields.data(), fields.size(), output);
  out.commit();
}

// The stored name of the packed file that the launch target names, in any letter case
// (Windows would find it so), once that file is seen to be a program Windows can start.
std::string launch_target(const std::vector<SourceFile>& files, const PackOptions& options,
                          const std::vector<fs::path>& roots, int root_fd) {
  const std::string given = printable(options.launch_target);
  std::string given_path = options.launch_target;
  // An absolute path that reaches the folder only through a link is taken as resolved.
  if (fs::path(given_path).is_absolute() && std::none_of(roots.begin(), roots.end(), [&](const fs::path& r) {
        return path_inside(r, fs::path(given_path).lexically_normal());
      })) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(given_path, ec);
    if (!ec && path_inside(roots.back(), real)) given_path = real.string();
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
  std::error_code ec;
  if (!fs::is_directory(options.app_dir, ec)) throw Failure("not a folder: " + shown(options.app_dir));
  const fs::path root = fs::canonical(options.app_dir);
  const std::vector<fs::path> roots = {fs::absolute(options.app_dir).lexically_normal(), root};
  if (auto fault = output_fault(options.output, roots)) {
    throw Failure("refusing to write " + shown(options.output) + ": " + *fault);
  }
  const UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.fd < 0) throw Failure("cannot open " + shown(root) + ": " + system_error_text(errno));

  std::vector<SourceFile> files;
  std::vector<fs::path> walking;
  collect(root, root, {}, walking, files);
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  std::vector<std::string> relatives;
  for (const auto& f : files) relatives.push_back(f.relative);
  if (const auto same = find_name_collision(relatives)) {
    throw Failure(shown(files[same->first].path) + " and " + shown(files[same->second].path) +
                  " would be the same file on Windows, which does not tell letter case apart");
  }

  const std::string target = launch_target(files, options, roots, root_fd.fd);
  // Created before the work, so that an output folder that cannot be written to is found
  // at once; removed again on any failure or signal.
  PendingOutput out(options.output);
  compress_all(files, target, root_fd.fd, options);
  write_image(files, target, out);
  if (!options.quiet) {
    std::uint64_t input_bytes = 0, image_bytes = 16 + target.size();
    for (const auto& f : files) {
      input_bytes += f.content_size;
      image_bytes += 40 + f.name.size() + f.compressed.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(
        stderr, "vantoria-pack: %s\n",
        closing_text(files.size(), input_bytes, shown(options.output), image_bytes, seconds).c_str());
  }
  return 0;
}

BinReader parse_image(const std::vector<unsigned char>& image, const std::string& path) {
  Expected<BinReader> reader = BinReader::parse(image);
  if (!reader) throw Failure(printable(path) + " is not a valid payload image: " + reader.error().message);
  return std::move(*reader);
}

int list(const std::string& path) {
  const auto image = read_file(path);
  const BinReader reader = parse_image(image, path);
  for (const auto& e : reader.entries) {
    std::printf("%s  %10zu  %s\n", printable(std::string(e.digest.begin(), e.digest.end())).c_str(),
                e.data.size(), printable(e.name).c_str());
  }
  std::printf("launch target: %s\n", printable(reader.launch_target).c_str());
  return 0;
}

// The whole content of one Brotli stream, or nothing when it is damaged, cut short or
// followed by other bytes.
std::optional<std::vector<unsigned char>> decode(ByteView data) {
  struct Decoder {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    ~Decoder() { BrotliDecoderDestroyInstance(state); }
  } decoder;
  if (!decoder.state) throw Failure("cannot create a Brotli decoder");
  std::vector<unsigned char> out;
  std::size_t in_left = data.size();
  const std::uint8_t* in = data.data();
  BrotliDecoderResult result;
  do {
    std::size_t out_left = 0;
    result = BrotliDecoderDecompressStream(decoder.state, &in_left, &in, &out_left, nullptr, nullptr);
    std::size_t size = 0;
    while (const std::uint8_t* piece = BrotliDecoderTakeOutput(decoder.state, &size)) {
      if (size == 0) break;
      out.insert(out.end(), piece, piece + size);
      size = 0;
    }
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0) return std::nullopt;
  return out;
}

int verify(const std::string& path) {
  const auto image = read_file(path);
  const BinReader reader = parse_image(image, path);
  int faults = 0;
  const auto fault = [&](const std::string& text) {
    std::fprintf(stderr, "vantoria-pack: %s\n", text.c_str());
    ++faults;
  };
  for (const auto& e : reader.entries) {
    const std::string name = printable(e.name);
    const std::string digest = printable(std::string(e.digest.begin(), e.digest.end()));
    const auto content = decode(e.data);
    if (!content) {
      fault(name + ": the compressed data cannot be decoded");
    } else if (const std::string actual = md5_hex(*content); actual != digest) {
      fault(name + ": the digest " + digest + " does not match the content's " + actual);
    }
  }
  if (std::none_of(reader.entries.begin(), reader.entries.end(),
                   [&](const PayloadEntry& e) { return e.name == reader.launch_target; })) {
    fault("the launch target " + printable(reader.launch_target) + " names no entry");
  }
  std::printf("%zu entries, %d faults\n", reader.entries.size(), faults);
  return faults ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The encoder takes and frees megabytes for every file; kept in the heap instead of
  // being mapped and unmapped each time, they cost no page faults, which would otherwise
  // serialise the threads in the kernel.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const ParsedCommandLine parsed = parse_pack_command_line({argv + 1, argv + argc});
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
        return list(options.image.string());
      case PackCommand::verify:
        return verify(options.image.string());
      case PackCommand::pack:
        return pack(options);
    }
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantoria-pack: %s\n", e.what());
    return 1;
  }
}
