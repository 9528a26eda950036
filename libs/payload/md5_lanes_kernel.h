// The MD5 rounds over the lanes of one vector register type: included by the unit of each
// width, which supplies the vector operations. Everything here has internal linkage, so the
// AVX2 unit's copy never stands in for the SSE2 one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace payload {
namespace {

// The constants of the 64 steps, and the message word each step adds.
constexpr std::uint32_t md5_step_constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr unsigned char md5_step_words[64] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                              1, 6, 11, 0,  5,  10, 15, 4,  9,  14, 3,  8,  13, 2,  7,  12,
                                              5, 8, 11, 14, 1,  4,  7,  10, 13, 0,  3,  6,  9,  12, 15, 2,
                                              0, 7, 14, 5,  12, 3,  10, 1,  8,  15, 6,  13, 4,  11, 2,  9};

// V supplies: the vector type `Vec`, `lanes`, add, bit_xor, bit_and, bit_or, and_not (~a & b),
// splat, rotl<s>, and load_words(blocks, offset, words) filling 16 vectors with word i of
// each lane's block at `offset`. Each round is a loop of four groups of four steps, whose
// rotations repeat: a quarter of the code of the unrolled rounds, for a launcher that is
// copied into every packed application, at nearly the same speed.
template <class V>
void md5_rounds(typename V::Vec state[4], const unsigned char* const blocks[], std::size_t count) {
  using Vec = typename V::Vec;
  Vec a = state[0], b = state[1], c = state[2], d = state[3];
  Vec x[16];
  for (std::size_t offset = 0; offset < count * 64; offset += 64) {
    V::load_words(blocks, offset, x);
    const Vec aa = a, bb = b, cc = c, dd = d;
    const Vec ones = V::splat(0xffffffffu);

#define LANE_F(p, q, r) V::bit_xor(r, V::bit_and(p, V::bit_xor(q, r)))
#define LANE_G(p, q, r) V::bit_or(V::bit_and(p, r), V::and_not(r, q))
#define LANE_H(p, q, r) V::bit_xor(V::bit_xor(p, q), r)
#define LANE_I(p, q, r) V::bit_xor(q, V::bit_or(p, V::bit_xor(r, ones)))
#define LANE_STEP(f, p, q, r, s, k, shift)                                      \
  p = V::add(p, V::add(x[md5_step_words[k]], V::splat(md5_step_constants[k]))); \
  p = V::add(p, f(q, r, s));                                                    \
  p = V::add(V::template rotl<shift>(p), q)
#define LANE_ROUND(f, first, s0, s1, s2, s3)    \
  for (int k = first; k < first + 16; k += 4) { \
    LANE_STEP(f, a, b, c, d, k, s0);            \
    LANE_STEP(f, d, a, b, c, k + 1, s1);        \
    LANE_STEP(f, c, d, a, b, k + 2, s2);        \
    LANE_STEP(f, b, c, d, a, k + 3, s3);        \
  }

    LANE_ROUND(LANE_F, 0, 7, 12, 17, 22)
    LANE_ROUND(LANE_G, 16, 5, 9, 14, 20)
    LANE_ROUND(LANE_H, 32, 4, 11, 16, 23)
    LANE_ROUND(LANE_I, 48, 6, 10, 15, 21)

#undef LANE_ROUND
#undef LANE_STEP
#undef LANE_I
#undef LANE_H
#undef LANE_G
#undef LANE_F
    a = V::add(a, aa);
    b = V::add(b, bb);
    c = V::add(c, cc);
    d = V::add(d, dd);
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

}  // namespace
}  // namespace payload
