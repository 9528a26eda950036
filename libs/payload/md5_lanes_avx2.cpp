// The eight-lane rounds, with AVX2. This unit alone is built with -mavx2; nothing here runs
// unless widest_md5_lanes() found AVX2.
#include <immintrin.h>

#include "payload/md5_lanes.h"
#include "payload/md5_lanes_kernel.h"

namespace payload {
namespace {

struct Avx2 {
  using Vec = __m256i;
  static Vec add(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
  static Vec bit_xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  static Vec bit_and(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  static Vec bit_or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  static Vec and_not(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
  static Vec splat(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  template <int s>
  static Vec rotl(Vec a) {
    return _mm256_or_si256(_mm256_slli_epi32(a, s), _mm256_srli_epi32(a, 32 - s));
  }
  // Eight words of each of the eight lanes, transposed: x[i] holds word i of every lane.
  static void load_words(const unsigned char* const blocks[], std::size_t offset, Vec x[16]) {
    for (int half = 0; half < 2; ++half) {
      Vec r[8];
      for (int lane = 0; lane < 8; ++lane)
        r[lane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[lane] + offset + 32 * half));
      Vec u[8];
      for (int quad = 0; quad < 2; ++quad) {
        const Vec* q = r + 4 * quad;
        const Vec t0 = _mm256_unpacklo_epi32(q[0], q[1]), t1 = _mm256_unpackhi_epi32(q[0], q[1]);
        const Vec t2 = _mm256_unpacklo_epi32(q[2], q[3]), t3 = _mm256_unpackhi_epi32(q[2], q[3]);
        u[4 * quad + 0] = _mm256_unpacklo_epi64(t0, t2);  // words 0 | 4 of four lanes
        u[4 * quad + 1] = _mm256_unpackhi_epi64(t0, t2);  // words 1 | 5
        u[4 * quad + 2] = _mm256_unpacklo_epi64(t1, t3);  // words 2 | 6
        u[4 * quad + 3] = _mm256_unpackhi_epi64(t1, t3);  // words 3 | 7
      }
      Vec* out = x + 8 * half;
      for (int w = 0; w < 4; ++w) {
        out[w] = _mm256_permute2x128_si256(u[w], u[4 + w], 0x20);
        out[w + 4] = _mm256_permute2x128_si256(u[w], u[4 + w], 0x31);
      }
    }
  }
};

}  // namespace

void md5_rounds_x8(std::uint32_t state[4][8], const unsigned char* const blocks[8], std::size_t count) {
  __m256i vec[4];
  for (int i = 0; i < 4; ++i) vec[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state[i]));
  md5_rounds<Avx2>(vec, blocks, count);
  for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(state[i]), vec[i]);
}

}  // namespace payload
