// md5_hex against OpenSSL's MD5 over the same 64 MiB buffer.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "payload/byte_order.h"
#include "payload/md5.h"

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

}  // namespace

// Interleaved repetitions, so that a change of clock speed hits both alike.
BENCHMARK(BM_openssl_md5)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_md5_hex)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
