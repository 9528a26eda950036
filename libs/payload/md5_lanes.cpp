#include "payload/md5_lanes.h"

#include <emmintrin.h>

#include <cstring>

#include "payload/cpu_features.h"
#include "payload/md5_lanes_kernel.h"

namespace payload {
namespace {

struct Sse2 {
  using Vec = __m128i;
  static Vec add(Vec a, Vec b) { return _mm_add_epi32(a, b); }
  static Vec bit_xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  static Vec bit_and(Vec a, Vec b) { return _mm_and_si128(a, b); }
  static Vec bit_or(Vec a, Vec b) { return _mm_or_si128(a, b); }
  static Vec and_not(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
  static Vec splat(std::uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
  template <int s>
  static Vec rotl(Vec a) {
    return _mm_or_si128(_mm_slli_epi32(a, s), _mm_srli_epi32(a, 32 - s));
  }
  // Four words of each of the four lanes at a time, transposed: x[i] holds word i of every lane.
  static void load_words(const unsigned char* const blocks[], std::size_t offset, Vec x[16]) {
    for (int quad = 0; quad < 4; ++quad) {
      Vec r[4];
      for (int lane = 0; lane < 4; ++lane)
        r[lane] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[lane] + offset + 16 * quad));
      const Vec t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
      const Vec t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
      x[4 * quad + 0] = _mm_unpacklo_epi64(t0, t1);
      x[4 * quad + 1] = _mm_unpackhi_epi64(t0, t1);
      x[4 * quad + 2] = _mm_unpacklo_epi64(t2, t3);
      x[4 * quad + 3] = _mm_unpackhi_epi64(t2, t3);
    }
  }
};

// Below this many streams with blocks to go, the one-lane core is the faster.
constexpr std::size_t fewest_lanes = 3;

// One pass of `count` blocks over the streams of `chosen` (`used` of them, at most the
// width): their states in and out of the lanes, and their places moved on. An idle lane
// reads the first stream's blocks, and its result is thrown away.
void lanes_pass(Md5* streams[], const unsigned char* places[], const std::size_t chosen[], std::size_t used,
                std::size_t count, Md5Lanes width) {
  const std::size_t lanes = static_cast<std::size_t>(width);
  const unsigned char* blocks[md5_max_lanes];
  std::uint32_t state[4][md5_max_lanes] = {};
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    const std::size_t i = chosen[lane < used ? lane : 0];
    blocks[lane] = places[i];
    for (int word = 0; word < 4; ++word) state[word][lane] = streams[i]->state[word];
  }
  if (width == Md5Lanes::eight) {
    md5_rounds_x8(state, blocks, count);
  } else {
    std::uint32_t four[4][4];
    for (int word = 0; word < 4; ++word) std::memcpy(four[word], state[word], sizeof four[word]);
    md5_rounds_x4(four, blocks, count);
    for (int word = 0; word < 4; ++word) std::memcpy(state[word], four[word], sizeof four[word]);
  }
  for (std::size_t lane = 0; lane < used; ++lane) {
    for (int word = 0; word < 4; ++word) streams[chosen[lane]]->state[word] = state[word][lane];
    places[chosen[lane]] += 64 * count;
  }
}

// 0 until the processor was asked. A plain global rather than a guarded static: the
// launcher takes no locks, and the guard's library code would double its size.
int widest_lanes = 0;

}  // namespace

void md5_rounds_x4(std::uint32_t state[4][4], const unsigned char* const blocks[4], std::size_t count) {
  __m128i vec[4];
  for (int i = 0; i < 4; ++i) vec[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state[i]));
  md5_rounds<Sse2>(vec, blocks, count);
  for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(state[i]), vec[i]);
}

Md5Lanes widest_md5_lanes() {
  if (!widest_lanes) widest_lanes = cpu_runs_avx2() ? 8 : 4;
  return static_cast<Md5Lanes>(widest_lanes);
}

void md5_update_lanes(std::span<Md5> streams, std::span<const std::span<const unsigned char>> pieces,
                      Md5Lanes width) {
  const std::size_t n = streams.size() < md5_max_lanes ? streams.size() : md5_max_lanes;
  Md5* md5s[md5_max_lanes];
  const unsigned char* places[md5_max_lanes];
  std::size_t left[md5_max_lanes];  // whole blocks still to go
  std::span<const unsigned char> tails[md5_max_lanes];
  // Each stream's pending bytes are made whole first, so that the rest of its piece is
  // whole blocks and a tail.
  for (std::size_t i = 0; i < n; ++i) {
    Md5& md5 = streams[i];
    md5s[i] = &md5;
    std::span<const unsigned char> bytes = i < pieces.size() ? pieces[i] : std::span<const unsigned char>{};
    left[i] = 0;
    tails[i] = {};
    if (bytes.empty()) continue;
    md5.length += bytes.size();
    if (md5.pending_size) {
      const std::size_t take = bytes.size() < 64 - md5.pending_size ? bytes.size() : 64 - md5.pending_size;
      std::memcpy(md5.pending + md5.pending_size, bytes.data(), take);
      md5.pending_size += take;
      bytes = bytes.subspan(take);
      if (md5.pending_size < 64) continue;
      md5_compress(md5.state, md5.pending, 1);
      md5.pending_size = 0;
    }
    places[i] = bytes.data();
    left[i] = bytes.size() / 64;
    tails[i] = bytes.subspan(left[i] * 64);
  }

  for (;;) {
    std::size_t busy[md5_max_lanes], busy_count = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (left[i]) busy[busy_count++] = i;
    if (busy_count == 0) break;
    // Four streams or fewer go faster through four lanes than through eight half empty.
    const Md5Lanes pass_width = busy_count <= 4 ? Md5Lanes::four : width;
    const std::size_t lanes = static_cast<std::size_t>(pass_width);
    if (busy_count < fewest_lanes) {
      for (std::size_t k = 0; k < busy_count; ++k) {
        const std::size_t i = busy[k];
        md5_compress(md5s[i]->state, places[i], left[i]);
        left[i] = 0;
      }
      break;
    }
    // Each pass runs its streams as far as the shortest of them; at least one ends per round.
    for (std::size_t first = 0; first < busy_count; first += lanes) {
      const std::size_t used = busy_count - first < lanes ? busy_count - first : lanes;
      std::size_t count = left[busy[first]];
      for (std::size_t k = 1; k < used; ++k)
        count = left[busy[first + k]] < count ? left[busy[first + k]] : count;
      if (used < fewest_lanes) {
        for (std::size_t k = 0; k < used; ++k) {
          md5_compress(md5s[busy[first + k]]->state, places[busy[first + k]], count);
          places[busy[first + k]] += 64 * count;
        }
      } else {
        lanes_pass(md5s, places, busy + first, used, count, pass_width);
      }
      for (std::size_t k = 0; k < used; ++k) left[busy[first + k]] -= count;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (tails[i].empty()) continue;
    std::memcpy(md5s[i]->pending, tails[i].data(), tails[i].size());
    md5s[i]->pending_size = tails[i].size();
  }
}

}  // namespace payload
