// BinReader::parse over images of many entries: its cost should follow the number of
// entries and the bytes of their names, not the size of their data.
//
// An image of 100,000 entries of 1 MiB each is about 100 GB. It is laid out in one sparse
// anonymous mapping: only the pages that hold lengths, names and digests are ever written,
// and the data between them stays unbacked (zero pages never touched), exactly as the
// parser, which jumps over the data, sees them. At the end the two data sizes are printed
// side by side.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "payload/bin_reader.h"
#include "payload/byte_order.h"

using namespace payload;

namespace {

struct SparseImage {
  unsigned char* bytes = nullptr;
  std::size_t size = 0;
  SparseImage(const SparseImage&) = delete;
  SparseImage& operator=(const SparseImage&) = delete;
  explicit SparseImage(std::size_t size) : size(size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      std::perror("mmap");
      std::abort();
    }
    // With transparent huge pages, one written byte would back 2 MiB of data.
    madvise(p, size, MADV_NOHUGEPAGE);
    bytes = static_cast<unsigned char*>(p);
  }
  ~SparseImage() { munmap(bytes, size); }
};

void put(unsigned char*& at, const void* data, std::size_t size) {
  std::memcpy(at, data, size);
  at += size;
}

void put_be32(unsigned char*& at, std::uint32_t value) {
  store_be32(at, value);
  at += 4;
}

// `entries` entries named like packed files, padded to `name_bytes`, each with `data_bytes`
// of (untouched) data.
std::unique_ptr<SparseImage> make_image(std::size_t entries, std::size_t name_bytes, std::size_t data_bytes) {
  const std::size_t size = 16 + entries * (40 + name_bytes + data_bytes) + 14;
  auto image = std::make_unique<SparseImage>(size);
  unsigned char* at = image->bytes;
  put(at, "vantoria", 8);
  for (std::size_t k = 0; k < entries; ++k) {
    std::string name = ".\\folder" + std::to_string(k / 100) + "\\file" + std::to_string(k) + ".bin";
    name.resize(name_bytes, 'x');
    put_be32(at, static_cast<std::uint32_t>(name.size()));
    put(at, name.data(), name.size());
    put_be32(at, static_cast<std::uint32_t>(data_bytes));
    at += data_bytes;
    put(at, "0123456789abcdef0123456789abcdef", 32);
  }
  put(at, "vantoria", 8);
  put(at, ".\\vantoria.exe", 14);
  return image;
}

using Shape = std::tuple<std::int64_t, std::int64_t, std::int64_t>;  // entries, name bytes, data bytes
std::map<Shape, double> seconds_per_parse;                           // each shape's best run
std::map<Shape, std::unique_ptr<SparseImage>> images;

void BM_parse(benchmark::State& state) {
  const Shape shape{state.range(0), state.range(1), state.range(2)};
  auto& image = images[shape];
  if (!image) image = make_image(state.range(0), state.range(1), state.range(2));
  const ByteView view(image->bytes, image->size);

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Expected<BinReader> reader = BinReader::parse(view);
    if (!reader) {
      state.SkipWithError("the image does not parse");
      return;
    }
    benchmark::DoNotOptimize(reader->entries.data());
    if (reader->entries.size() != static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("wrong entry count");
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // The best of the runs: other work on the machine only ever adds time.
  const double seconds = elapsed.count() / static_cast<double>(state.iterations());
  auto [best, first] = seconds_per_parse.try_emplace(shape, seconds);
  if (!first) best->second = std::min(best->second, seconds);
  state.counters["ns_per_entry"] =
      benchmark::Counter(static_cast<double>(state.range(0)) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel("image " + std::to_string(image->size >> 20) + " MiB");
}

constexpr std::int64_t kib = 1024, mib = 1024 * 1024;
constexpr std::int64_t name = 32;  // a typical ".\folder12\file1234.bin", padded

// The data size, with everything else fixed; 64 KiB already puts every entry on a page of
// its own, as 1 MiB does.
BENCHMARK(BM_parse)
    ->Args({100000, name, kib})
    ->Args({100000, name, 64 * kib})
    ->Args({100000, name, mib})
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
// The entry count and the name length, for comparison.
BENCHMARK(BM_parse)
    ->Args({10000, name, kib})
    ->Args({100000, 256, kib})
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// Pages of `image` that are backed now, and the pages that building it wrote (those that
// hold a length, a name, a digest, the terminator or the tail). Equal counts mean that
// parsing touched no page of data: reading an untouched page would have mapped it.
std::pair<std::size_t, std::size_t> backed_and_written_pages(const SparseImage& image, std::size_t entries,
                                                             std::size_t name_bytes, std::size_t data_bytes) {
  const std::size_t page = 4096, pages = (image.size + page - 1) / page;
  std::vector<unsigned char> in_core(pages);
  if (mincore(image.bytes, image.size, in_core.data()) != 0) return {0, 0};
  std::size_t backed = 0;
  for (unsigned char c : in_core) backed += c & 1;
  std::vector<bool> written(pages);
  const auto mark = [&](std::size_t from, std::size_t size) {
    for (std::size_t p = from / page; p <= (from + size - 1) / page; ++p) written[p] = true;
  };
  std::size_t at = 0;
  mark(at, 8);
  at += 8;
  for (std::size_t k = 0; k < entries; ++k) {
    mark(at, 8 + name_bytes);
    at += 8 + name_bytes + data_bytes;
    mark(at, 32);
    at += 32;
  }
  mark(at, 22);
  std::size_t written_count = 0;
  for (bool w : written) written_count += w;
  return {backed, written_count};
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto find = [](Shape shape) {
    const auto it = seconds_per_parse.find(shape);
    return it == seconds_per_parse.end() ? 0.0 : it->second * 1e3;
  };
  const double small = find({100000, name, kib}), middle = find({100000, name, 64 * kib}),
               large = find({100000, name, mib});
  if (small > 0 && large > 0) {
    std::printf(
        "\nparse of 100000 entries, %lld-byte names (best of the runs):\n"
        "  1 KiB data each %.2f ms | 64 KiB each %.2f ms | 1 MiB each %.2f ms"
        " | 1 MiB / 1 KiB %.3f, 1 MiB / 64 KiB %.3f (target: within 1.10)\n",
        static_cast<long long>(name), small, middle, large, large / small, middle > 0 ? large / middle : 0.0);
  }
  if (const auto it = images.find({100000, name, mib}); it != images.end()) {
    const auto [backed, written] = backed_and_written_pages(*it->second, 100000, name, mib);
    std::printf(
        "  pages of the 1 MiB-per-entry image backed after parsing: %zu; written when building it: %zu;"
        " of %zu pages in all\n",
        backed, written, (it->second->size + 4095) / 4096);
  }
  const double fewer = find({10000, name, kib}), longer = find({100000, 256, kib});
  if (small > 0 && fewer > 0 && longer > 0) {
    std::printf(
        "for comparison: 10000 entries %.2f ms | 100000 entries %.2f ms | 100000 entries, 256-byte names "
        "%.2f ms\n",
        fewer, small, longer);
  }
}
