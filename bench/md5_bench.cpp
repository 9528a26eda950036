// md5_hex against OpenSSL's MD5 over the same 64 MiB buffer, and the multi-lane MD5 over
// that buffer as eight streams of 8 MiB, fed in pieces as the launcher's digest test feeds them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "payload/byte_order.h"
#include "payload/md5.h"
#include "payload/md5_lanes.h"

using namespace payload;

namespace {

const std::vector<unsigned char>& buffer() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(64u << 20);
    std::mt19937_64 random(5);
    for (std::size_t i = 0; i < b.size(); i += 8) store_le64(&b[i], random());
    return b;
  }();
  return bytes;
}

void BM_md5_hex(benchmark::State& state) {
  const auto& bytes = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(md5_hex(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_openssl_md5(benchmark::State& state) {
  const auto& bytes = buffer();
  // One context serves all rounds, since EVP_DigestInit_ex starts it afresh; its allocation is not
  // timed.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    EVP_DigestUpdate(context, bytes.data(), bytes.size());
    EVP_DigestFinal_ex(context, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The eight streams, each fed 64 KiB at a time round-robin.
void lanes(benchmark::State& state, Md5Lanes width) {
  const auto& bytes = buffer();
  const std::size_t stream_size = bytes.size() / md5_max_lanes, piece = 64 << 10;
  for (auto _ : state) {
    Md5 streams[md5_max_lanes];
    for (std::size_t done = 0; done < stream_size; done += piece) {
      std::span<const unsigned char> pieces[md5_max_lanes];
      for (std::size_t i = 0; i < md5_max_lanes; ++i)
        pieces[i] = std::span<const unsigned char>(bytes).subspan(i * stream_size + done, piece);
      md5_update_lanes(streams, pieces, width);
    }
    for (Md5& md5 : streams) benchmark::DoNotOptimize(md5.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_md5_lanes_sse2(benchmark::State& state) { lanes(state, Md5Lanes::four); }

void BM_md5_lanes_avx2(benchmark::State& state) {
  if (widest_md5_lanes() != Md5Lanes::eight) {
    state.SkipWithError("this processor has no AVX2");
    return;
  }
  lanes(state, Md5Lanes::eight);
}

}  // namespace

// Interleaved repetitions, so that a change of clock speed hits both alike.
BENCHMARK(BM_openssl_md5)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_md5_hex)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_md5_lanes_sse2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_md5_lanes_avx2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
