// vantoria-pack: packs a folder into a payload image for the launcher, lists one, or
// checks one.
//
//   vantoria-pack APP_DIR LAUNCH_TARGET -o IMAGE [--quality Q] [--window W] [--jobs N]
//   vantoria-pack --list IMAGE
//   vantoria-pack --verify IMAGE
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bin_reader.h"
#include "md5.h"
#include "messages_host.h"
#include "pack_names.h"
#include "utf.h"

namespace fs = std::filesystem;

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PackOptions {
  fs::path app_dir;
  std::string launch_target;
  fs::path output;
  int quality = 9;
  int window = BROTLI_DEFAULT_WINDOW;
  unsigned jobs = 0;
};

struct SourceFile {
  fs::path path;
  std::string name;  // as stored: .\folder\file
  std::vector<unsigned char> compressed;
  std::string digest;
};

std::vector<unsigned char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  return bytes;
}

bool inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

// Every regular file below `dir`, links followed while they stay inside `root`.
void collect(const fs::path& root, const fs::path& dir, const fs::path& relative,
             std::set<fs::path>& visited, std::vector<SourceFile>& files) {
  if (!visited.insert(fs::canonical(dir)).second) return;
  std::vector<fs::directory_entry> children;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(*it);
  if (ec) throw Failure("cannot list " + dir.string() + ": " + ec.message());
  for (const auto& child : children) {
    const fs::path path = child.path();
    const fs::path rel = relative / path.filename();
    if (child.is_symlink()) {
      const fs::path target = fs::weakly_canonical(path, ec);
      if (ec || !fs::exists(target)) throw Failure("broken symbolic link: " + path.string());
      if (!inside(root, target)) throw Failure("symbolic link points outside the folder: " + path.string() + " -> " + target.string());
    }
    if (fs::is_directory(path)) {
      collect(root, path, rel, visited, files);
    } else if (fs::is_regular_file(path)) {
      files.push_back({path, stored_name(rel), {}, {}});
    } else {
      throw Failure("not a regular file or folder: " + path.string());
    }
  }
}

std::vector<unsigned char> compress(const std::vector<unsigned char>& input, const PackOptions& options,
                                    const fs::path& path) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(input.size()) + 1024);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(options.quality, options.window, BROTLI_MODE_GENERIC, input.size(), input.data(),
                             &size, out.data())) {
    throw Failure("cannot compress " + path.string());
  }
  out.resize(size);
  return out;
}

void put_be32(std::string& out, std::uint64_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

int pack(const PackOptions& options) {
  if (!fs::is_directory(options.app_dir)) throw Failure("not a folder: " + options.app_dir.string());
  const fs::path root = fs::canonical(options.app_dir);
  std::vector<SourceFile> files;
  std::set<fs::path> visited;
  collect(root, root, {}, visited, files);
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });

  const std::string target = stored_name_of_target(options.launch_target);
  if (std::none_of(files.begin(), files.end(), [&](const SourceFile& f) { return f.name == target; })) {
    throw Failure("the launch target " + options.launch_target + " names no file in " + options.app_dir.string());
  }

  // Files are compressed on all cores; the image is then written in sorted order, so the
  // result does not depend on the number of threads.
  std::atomic<std::size_t> next{0}, done{0};
  std::mutex error_lock;
  std::string first_error;
  const bool progress = isatty(STDERR_FILENO);
  auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      try {
        const auto content = read_file(files[i].path);
        files[i].digest = md5_hex(content);
        files[i].compressed = compress(content, options, files[i].path);
        if (files[i].compressed.size() > 0xFFFFFFFFull) throw Failure("too large for the image format: " + files[i].path.string());
      } catch (const std::exception& e) {
        std::lock_guard lock(error_lock);
        if (first_error.empty()) first_error = e.what();
        next = files.size();
      }
      const std::size_t finished = ++done;
      if (progress) {
        std::lock_guard lock(error_lock);
        std::fprintf(stderr, "\rvantoria-pack: %zu/%zu files", finished, files.size());
      }
    }
  };
  unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(files.size(), 1)));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  if (progress) std::fprintf(stderr, "\n");
  if (!first_error.empty()) throw Failure(first_error);

  const fs::path temporary = options.output.string() + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw Failure("cannot write " + temporary.string() + ": " + std::strerror(errno));
    std::string header(payload_magic);
    out << header;
    for (const auto& f : files) {
      std::string fields;
      put_be32(fields, f.name.size());
      fields += f.name;
      put_be32(fields, f.compressed.size());
      out << fields;
      out.write(reinterpret_cast<const char*>(f.compressed.data()), static_cast<std::streamsize>(f.compressed.size()));
      out << f.digest;
    }
    out << payload_magic << target;
    out.close();
    if (!out) {
      fs::remove(temporary);
      throw Failure("cannot write " + temporary.string() + ": " + std::strerror(errno));
    }
  }
  fs::rename(temporary, options.output);
  std::fprintf(stderr, "vantoria-pack: %zu files into %s\n", files.size(), options.output.c_str());
  return 0;
}

BinReader parse_image(const std::vector<unsigned char>& image, const std::string& path) {
  try {
    return BinReader::parse(image);
  } catch (const FatalError& e) {
    throw Failure(path + " is not a valid payload image: " + e.what());
  }
}

int list(const std::string& path) {
  const auto image = read_file(path);
  const BinReader reader = parse_image(image, path);
  for (const auto& e : reader.entries) {
    std::printf("%s  %10zu  %s\n", std::string(e.digest.begin(), e.digest.end()).c_str(), e.data.size(), e.name.c_str());
  }
  std::printf("launch target: %s\n", reader.launch_target.c_str());
  return 0;
}

bool decode(ByteView data, std::vector<unsigned char>& out) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t in_left = data.size();
  const std::uint8_t* in = data.data();
  BrotliDecoderResult result;
  do {
    std::size_t out_left = 0;
    result = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, nullptr, nullptr);
    std::size_t size;
    while (const std::uint8_t* piece = BrotliDecoderTakeOutput(state, &(size = 0))) {
      if (!size) break;
      out.insert(out.end(), piece, piece + size);
    }
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  return result == BROTLI_DECODER_RESULT_SUCCESS && in_left == 0;
}

int verify(const std::string& path) {
  const auto image = read_file(path);
  const BinReader reader = parse_image(image, path);
  int faults = 0;
  for (const auto& e : reader.entries) {
    std::vector<unsigned char> content;
    const std::string digest(e.digest.begin(), e.digest.end());
    if (!decode(e.data, content)) {
      std::fprintf(stderr, "vantoria-pack: %s: the compressed data cannot be decoded\n", e.name.c_str());
      ++faults;
    } else if (md5_hex(content) != digest) {
      std::fprintf(stderr, "vantoria-pack: %s: digest %s does not match the content (%s)\n", e.name.c_str(),
                   digest.c_str(), md5_hex(content).c_str());
      ++faults;
    }
  }
  if (std::none_of(reader.entries.begin(), reader.entries.end(),
                   [&](const PayloadEntry& e) { return e.name == reader.launch_target; })) {
    std::fprintf(stderr, "vantoria-pack: the launch target %s names no entry\n", reader.launch_target.c_str());
    ++faults;
  }
  std::printf("%zu entries, %d faults\n", reader.entries.size(), faults);
  return faults ? 1 : 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: vantoria-pack APP_DIR LAUNCH_TARGET -o IMAGE [--quality 0-11] [--window 10-24] [--jobs N]\n"
               "       vantoria-pack --list IMAGE\n"
               "       vantoria-pack --verify IMAGE\n");
  std::exit(2);
}

int number(const char* text, int low, int high, const char* what) {
  char* end;
  const long value = std::strtol(text, &end, 10);
  if (*end || value < low || value > high) {
    std::fprintf(stderr, "vantoria-pack: %s must be a whole number from %d to %d\n", what, low, high);
    std::exit(2);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "--list") return list(args[1]);
    if (args.size() == 2 && args[0] == "--verify") return verify(args[1]);
    PackOptions options;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      auto value = [&]() -> const char* {
        if (i + 1 >= args.size()) usage();
        return args[++i].c_str();
      };
      if (a == "-o" || a == "--output") options.output = value();
      else if (a == "--quality") options.quality = number(value(), BROTLI_MIN_QUALITY, BROTLI_MAX_QUALITY, "--quality");
      else if (a == "--window") options.window = number(value(), BROTLI_MIN_WINDOW_BITS, BROTLI_MAX_WINDOW_BITS, "--window");
      else if (a == "--jobs") options.jobs = static_cast<unsigned>(number(value(), 1, 1024, "--jobs"));
      else if (a.starts_with("-") && a.size() > 1) usage();
      else positional.push_back(a);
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
