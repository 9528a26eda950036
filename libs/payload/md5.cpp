#include "payload/md5.h"

#include <cstring>

#include "payload/byte_order.h"

namespace payload {
namespace {

inline std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The four rounds, fully unrolled. A step's chain of dependent operations runs through b:
// the message word and the constant are added first, and F and G are written in the forms
// that need the fewest operations after b is known. That chain is what bounds the speed.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += (x) + (t);                        \
  a += f(b, c, d);                       \
  a = rotl(a, s) + (b)

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

}  // namespace

void md5_compress(std::uint32_t state[4], const unsigned char* block, std::size_t blocks) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks; --blocks, block += 64) {
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;
#define X(i) load_le32(block + 4 * (i))

    MD5_STEP(MD5_F, a, b, c, d, X(0), 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, X(1), 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, X(2), 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, X(3), 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, X(4), 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, X(5), 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, X(6), 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, X(7), 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, X(8), 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, X(9), 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, X(10), 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, X(11), 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, X(12), 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, X(13), 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, X(14), 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, X(15), 0x49b40821, 22);

    MD5_STEP(MD5_G, a, b, c, d, X(1), 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, X(6), 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, X(11), 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, X(0), 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, X(5), 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, X(10), 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, X(15), 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, X(4), 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, X(9), 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, X(14), 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, X(3), 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, X(8), 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, X(13), 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, X(2), 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, X(7), 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, X(12), 0x8d2a4c8a, 20);

    MD5_STEP(MD5_H, a, b, c, d, X(5), 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, X(8), 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, X(11), 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, X(14), 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, X(1), 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, X(4), 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, X(7), 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, X(10), 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, X(13), 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, X(0), 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, X(3), 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, X(6), 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, X(9), 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, X(12), 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, X(15), 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, X(2), 0xc4ac5665, 23);

    MD5_STEP(MD5_I, a, b, c, d, X(0), 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, X(7), 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, X(14), 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, X(5), 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, X(12), 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, X(3), 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, X(10), 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, X(1), 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, X(8), 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, X(15), 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, X(6), 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, X(13), 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, X(4), 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, X(11), 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, X(2), 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, X(9), 0xeb86d391, 21);

#undef X
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

void Md5::update(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return;  // an empty span may hold a null pointer, which memcpy must not get
  length += bytes.size();
  if (pending_size) {
    const std::size_t take = bytes.size() < 64 - pending_size ? bytes.size() : 64 - pending_size;
    std::memcpy(pending + pending_size, bytes.data(), take);
    pending_size += take;
    bytes = bytes.subspan(take);
    if (pending_size < 64) return;
    md5_compress(state, pending, 1);
    pending_size = 0;
  }
  const std::size_t blocks = bytes.size() / 64;
  if (blocks) md5_compress(state, bytes.data(), blocks);
  bytes = bytes.subspan(blocks * 64);
  std::memcpy(pending, bytes.data(), bytes.size());
  pending_size = bytes.size();
}

std::array<unsigned char, 16> Md5::finish() {
  const std::uint64_t bits = length * 8;
  unsigned char tail[128] = {0x80};
  const std::size_t pad = (pending_size < 56 ? 56 : 120) - pending_size;
  store_le64(tail + pad, bits);
  update({tail, pad + 8});
  std::array<unsigned char, 16> digest;
  for (int i = 0; i < 4; ++i) store_le32(digest.data() + 4 * i, state[i]);
  return digest;
}

std::array<unsigned char, 16> md5_digest(std::span<const unsigned char> bytes) {
  Md5 md5;
  md5.update(bytes);
  return md5.finish();
}

// Gives two characters per byte, high half first, so 0x0f becomes "0f"; empty input gives an empty
// string.
std::string to_hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  return text;
}

std::string md5_hex(std::span<const unsigned char> bytes) { return to_hex(md5_digest(bytes)); }

}  // namespace payload
