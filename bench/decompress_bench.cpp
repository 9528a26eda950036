// decompress_entry against the decoder's one-shot BrotliDecoderDecompress followed by the MD5
// of its output (decompress_entry digests the content as it decodes it), on real Windows
// binaries (the DLLs that Wine ships) compressed at quality 9.
//   VANTORIA_BENCH_DLLS: the folder to take them from
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "launcher/decompress.h"
#include "payload/md5.h"

using namespace payload;
using namespace launcher;

namespace fs = std::filesystem;

namespace {

struct Sample {
  std::vector<unsigned char> stream;
  std::size_t size;  // decoded
};

constexpr std::size_t sample_bytes = std::size_t{32} << 20;

// Every eighth DLL by name, until the content reaches 32 MiB: the same set on every run.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    const char* folder = std::getenv("VANTORIA_BENCH_DLLS");
    const fs::path dlls = folder ? folder : "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(dlls)) {
      if (e.path().extension() == ".dll" && e.is_regular_file()) paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<Sample> picked;
    std::size_t total = 0;
    for (std::size_t i = 0; i < paths.size() && total < sample_bytes; i += 8) {
      std::ifstream in(paths[i], std::ios::binary);
      const std::vector<unsigned char> content((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>());
      std::vector<unsigned char> stream(BrotliEncoderMaxCompressedSize(content.size()) + 64);
      std::size_t size = stream.size();
      if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                 content.data(), &size, stream.data())) {
        throw std::runtime_error("cannot compress " + paths[i].string());
      }
      stream.resize(size);
      picked.push_back({std::move(stream), content.size()});
      total += content.size();
    }
    if (picked.empty()) throw std::runtime_error("no DLLs in " + dlls.string());
    return picked;
  }();
  return all;
}

std::int64_t decoded_bytes() {
  std::int64_t total = 0;
  for (const auto& s : samples()) total += static_cast<std::int64_t>(s.size);
  return total;
}

// The reference: one call into an output buffer of exactly the content's size, allocated
// (and so first touched) in each round, as decompress_entry's chunks are, then the MD5 of
// the output, which decompress_entry computes as well.
void BM_reference_one_shot(benchmark::State& state) {
  const std::vector<Sample>& all = samples();  // prepared before the clock runs
  for (auto _ : state) {
    for (const auto& s : all) {
      std::unique_ptr<unsigned char[]> out(new unsigned char[s.size]);
      std::size_t size = s.size;
      if (BrotliDecoderDecompress(s.stream.size(), s.stream.data(), &size, out.get()) !=
              BROTLI_DECODER_RESULT_SUCCESS ||
          size != s.size) {
        state.SkipWithError("the reference decoder failed");
        return;
      }
      benchmark::DoNotOptimize(md5_digest({out.get(), size}));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * decoded_bytes());
}

// The same with buffers allocated once, for comparison: what the page faults of fresh
// memory cost.
void BM_reference_one_shot_warm_buffers(benchmark::State& state) {
  const std::vector<Sample>& all = samples();
  std::vector<std::unique_ptr<unsigned char[]>> buffers;
  for (const auto& s : all) buffers.emplace_back(new unsigned char[s.size]());
  for (auto _ : state) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto& s = all[i];
      std::size_t size = s.size;
      BrotliDecoderDecompress(s.stream.size(), s.stream.data(), &size, buffers[i].get());
      benchmark::DoNotOptimize(md5_digest({buffers[i].get(), size}));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * decoded_bytes());
}

void BM_decompress_entry(benchmark::State& state) {
  const std::vector<Sample>& all = samples();
  for (auto _ : state) {
    for (const auto& s : all) {
      const Expected<DecodedContent> content = decompress_entry(PayloadEntry{"", s.stream, {}});
      if (!content || content->size != s.size) {
        state.SkipWithError("decompress_entry gave the wrong size");
        return;
      }
      benchmark::DoNotOptimize(content->chunks.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * decoded_bytes());
}

}  // namespace

BENCHMARK(BM_reference_one_shot)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_decompress_entry)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_reference_one_shot_warm_buffers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
