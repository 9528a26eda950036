/*
 * Checks the MD5 code against the test suite of RFC 1321 and against OpenSSL. md5_hex digests a
 * whole buffer, while an Md5 object takes it in pieces through update and gives the digest once in
 * finish. The random inputs come from fixed seeds, so a failure repeats with the same bytes.
 */
#include "payload/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "payload/utf.h"

using namespace payload;

namespace {

// The reference digest. It goes through the same to_hex as the code under test, so the two compare
// as text; to_hex has its own test at the end.
std::string openssl_md5_hex(std::span<const unsigned char> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr), 1);
  return to_hex({digest, length});
}

std::vector<unsigned char> random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5_hex(as_bytes(c.message)), c.digest) << '"' << c.message << '"';
}

// Every length up to three blocks and a little over, then lengths on both sides of
// larger block multiples: the padding takes a second block from 56 bytes on.
TEST(Md5, MatchesOpenSslAroundBlockEdges) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t blocks : {7, 64, 1000, 16385}) {
    // Padding needs at least nine bytes, so blocks * 64 - 9 is the longest input that still ends
    // in that block. For 7 blocks the lengths run from 439 to 457.
    for (std::size_t n = blocks * 64 - 9; n <= blocks * 64 + 9; ++n) lengths.push_back(n);
  }
  std::uint32_t seed = 1;
  for (std::size_t n : lengths) {
    const auto bytes = random_bytes(n, seed++);
    EXPECT_EQ(md5_hex(bytes), openssl_md5_hex(bytes)) << "length " << n;
  }
}

// The same digest whatever pieces the bytes arrive in.
TEST(Md5, PiecewiseUpdatesMatchTheWholeBuffer) {
  const auto bytes = random_bytes(4099, 7);
  const std::string whole = openssl_md5_hex(bytes);
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    Md5 md5;
    std::span<const unsigned char> rest(bytes);
    while (!rest.empty()) {
      // The remainder gives pieces of 0 to 149 bytes, so some updates are empty, some stay within
      // a block and some span more than two. An empty piece leaves the rest as it was and the loop
      // draws again.
      const std::size_t take = std::min<std::size_t>(rest.size(), random() % 150);
      md5.update(rest.first(take));
      rest = rest.subspan(take);
    }
    EXPECT_EQ(to_hex(md5.finish()), whole) << "round " << round;
  }
}

TEST(Md5, HexIsLowerCaseHighNibbleFirst) {
  // 0x00 and 0x0f show that leading zeros are kept, and 0xa0 shows the order of the two digits.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
}

}  // namespace
