// vantoria-pack: packs a folder into a payload image for the launcher, lists one, or
// checks one.
//
//   vantoria-pack APP_DIR LAUNCH_TARGET -o IMAGE [--quality Q] [--window W] [--jobs N]
//   vantoria-pack --list IMAGE
//   vantoria-pack --verify IMAGE
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include "io_limits.h"
#include "md5.h"
#include "pack_names.h"
#include "payload_writer.h"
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

// Deletes the file on destruction unless released: a failed pack leaves no part of an image.
struct TemporaryFile {
  fs::path path;
  bool keep = false;
  ~TemporaryFile() {
    if (!keep) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
};

std::vector<unsigned char> read_file(const fs::path& path) {
  const auto failed = [&](int error) {
    return Failure("cannot read " + shown(path) + ": " + system_error_text(error));
  };
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) throw failed(errno);
  struct stat info;
  if (::fstat(file.fd, &info) != 0) throw failed(errno);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size())
      bytes.resize(bytes.size() + 65536);  // the file grew, or its size was not known
    const ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw failed(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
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

struct PackOptions {
  fs::path app_dir;
  std::string launch_target;
  fs::path output;
  int quality = 9;
  int window = BROTLI_DEFAULT_WINDOW;
  unsigned jobs = 0;  // 0: one per core
};

struct SourceFile {
  fs::path path;
  std::string name;  // as stored: .\folder\file
  std::vector<unsigned char> compressed;
  std::string digest;
  std::uintmax_t size = 0;  // when listed
  std::string error;        // why it could not be packed
};

bool inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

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
      if (!inside(root, resolved)) {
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
      try {
        files.push_back({path, stored_name(rel), {}, {}, fs::file_size(resolved, ec), {}});
      } catch (const std::runtime_error& e) {
        throw Failure(shown(path) + ": " + e.what());
      }
    } else {
      throw Failure(shown(path) + ": not a regular file or folder");
    }
  }
  walking.pop_back();
}

// `scratch` is the calling thread's own buffer, reused from file to file.
std::vector<unsigned char> compress(const std::vector<unsigned char>& input, const PackOptions& options,
                                    const fs::path& path, std::unique_ptr<unsigned char[]>& scratch,
                                    std::size_t& scratch_size) {
  const std::size_t bound = BrotliEncoderMaxCompressedSize(input.size()) + 1024;
  if (scratch_size < bound) {
    scratch.reset(new unsigned char[bound]);
    scratch_size = bound;
  }
  std::size_t size = scratch_size;
  if (!BrotliEncoderCompress(options.quality, options.window, BROTLI_MODE_GENERIC, input.size(), input.data(),
                             &size, scratch.get())) {
    throw Failure("cannot compress " + shown(path));
  }
  return {scratch.get(), scratch.get() + size};
}

// Reads, digests and compresses every file on `jobs` threads. Each file's result lands in
// its own slot, so the image does not depend on which thread took which file.
void compress_all(std::vector<SourceFile>& files, const PackOptions& options) {
  // Largest first, so that no big file is left to run alone at the end.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> failed{false};
  std::mutex progress_lock;
  const bool progress = ::isatty(STDERR_FILENO);
  const auto work = [&] {
    std::unique_ptr<unsigned char[]> scratch;
    std::size_t scratch_size = 0;
    for (std::size_t i; !failed && (i = next++) < files.size();) {
      SourceFile& file = files[order[i]];
      try {
        const auto content = read_file(file.path);
        file.digest = md5_hex(content);
        file.compressed = compress(content, options, file.path, scratch, scratch_size);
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
      const std::size_t finished = ++done;
      if (progress) {
        std::lock_guard lock(progress_lock);
        std::fprintf(stderr, "\rvantoria-pack: %zu/%zu files", finished, files.size());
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
  if (progress && !files.empty()) std::fprintf(stderr, "\n");
  // Of the files that failed, the first in image order is named.
  for (const auto& file : files) {
    if (!file.error.empty()) throw Failure(file.error);
  }
}

void write_image(const std::vector<SourceFile>& files, const std::string& target, const fs::path& output) {
  TemporaryFile temporary{output.string() + ".partial"};
  const UniqueFd out(::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) throw Failure("cannot write " + shown(temporary.path) + ": " + system_error_text(errno));
  std::string fields = image_start();
  for (const auto& f : files) {
    fields += entry_start(f.name, f.compressed.size());
    write_all(out.fd, fields.data(), fields.size(), temporary.path);
    write_all(out.fd, f.compressed.data(), f.compressed.size(), temporary.path);
    fields = f.digest;
  }
  fields += image_end(target);
  write_all(out.fd, fields.data(), fields.size(), temporary.path);
  std::error_code ec;
  fs::rename(temporary.path, output, ec);
  if (ec) throw Failure("cannot write " + shown(output) + ": " + ec.message());
  temporary.keep = true;
}

int pack(const PackOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(options.app_dir, ec)) throw Failure("not a folder: " + shown(options.app_dir));
  const fs::path root = fs::canonical(options.app_dir);
  std::vector<SourceFile> files;
  std::vector<fs::path> walking;
  collect(root, root, {}, walking, files);
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });

  std::string target;
  try {
    target = stored_name_of_target(options.launch_target);
  } catch (const std::runtime_error& e) {
    throw Failure("the launch target " + printable(options.launch_target) + ": " + e.what());
  }
  if (std::none_of(files.begin(), files.end(), [&](const SourceFile& f) { return f.name == target; })) {
    throw Failure("the launch target " + printable(options.launch_target) + " names no file in " +
                  shown(options.app_dir));
  }

  compress_all(files, options);
  write_image(files, target, options.output);
  std::fprintf(stderr, "vantoria-pack: %zu files into %s\n", files.size(), shown(options.output).c_str());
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

constexpr const char* usage_text =
    "usage: vantoria-pack APP_DIR LAUNCH_TARGET -o IMAGE [--quality 0-11] [--window 10-24] [--jobs N]\n"
    "       vantoria-pack --list IMAGE\n"
    "       vantoria-pack --verify IMAGE\n";

[[noreturn]] void usage() {
  std::fputs(usage_text, stderr);
  std::exit(2);
}

int number(const std::string& text, int low, int high, const char* what) {
  char* end;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || value < low || value > high) {
    std::fprintf(stderr, "vantoria-pack: %s must be a whole number from %d to %d\n", what, low, high);
    std::exit(2);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  // The encoder takes and frees megabytes for every file; kept in the heap instead of
  // being mapped and unmapped each time, they cost no page faults, which would otherwise
  // serialise the threads in the kernel.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
      std::fputs(usage_text, stdout);
      return 0;
    }
    if (args.size() == 2 && args[0] == "--list") return list(args[1]);
    if (args.size() == 2 && args[0] == "--verify") return verify(args[1]);
    PackOptions options;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      const auto value = [&]() -> const std::string& {
        if (i + 1 >= args.size()) usage();
        return args[++i];
      };
      if (a == "-o" || a == "--output") {
        options.output = value();
      } else if (a == "--quality") {
        options.quality = number(value(), BROTLI_MIN_QUALITY, BROTLI_MAX_QUALITY, "--quality");
      } else if (a == "--window") {
        options.window = number(value(), BROTLI_MIN_WINDOW_BITS, BROTLI_MAX_WINDOW_BITS, "--window");
      } else if (a == "--jobs") {
        options.jobs = static_cast<unsigned>(number(value(), 1, 1024, "--jobs"));
      } else if (a.starts_with("-") && a.size() > 1) {
        usage();
      } else {
        positional.push_back(a);
      }
    }
    if (positional.size() != 2 || options.output.empty()) usage();
    options.app_dir = positional[0];
    options.launch_target = positional[1];
    return pack(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantoria-pack: %s\n", e.what());
    return 1;
  }
}
