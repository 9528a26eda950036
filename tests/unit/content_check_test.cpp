/*
 * Checks that damage to a payload entry shows up as a difference between its content and its
 * recorded digest. The tests compress content with Brotli and decode it with decompress_entry,
 * which also delivers the MD5 of what it decoded. content_digest_mismatch then compares that with
 * the hex digest in the entry and returns a message, or no value when they agree. Decoding and
 * comparing are separate steps, so a stream can decode well and still be refused.
 */
#include "launcher/content_check.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/decompress.h"
#include "launcher/messages_host.h"
#include "payload/md5.h"

using namespace payload;
using namespace launcher;

namespace {

std::vector<unsigned char> compress(const std::string& content) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
  // Goes in as the room in the buffer and comes back as the length of the stream, which is why the
  // buffer is cut down afterwards.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                    reinterpret_cast<const unsigned char*>(content.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::string text_content() {
  std::string text;
  // The factor scrambles the numbers (0, 919, 838 and so on) without repeating one in 400 lines,
  // while the words around them do repeat.
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the packed file\n";
  return text;
}

// Borrows the string's bytes, so the string must outlive the view.
ByteView view(const std::string& s) { return {reinterpret_cast<const unsigned char*>(s.data()), s.size()}; }

std::string flatten(const DecodedContent& content) {
  std::string bytes;
  for (const auto& chunk : content.chunks)
    bytes.append(reinterpret_cast<const char*>(chunk.bytes.get()), chunk.size);
  return bytes;
}

// The 9000 bytes fill a first chunk of 4096 and leave 4904 for the next, so the digest has to
// carry on across chunks.
TEST(ContentCheck, TheDecodedDigestIsTheMd5OfTheWholeContent) {
  for (const std::string& content :
       {std::string(), std::string("x"), text_content(), std::string(9000, 'z')}) {
    const std::vector<unsigned char> stream = compress(content);
    const Expected<DecodedContent> decoded = decompress_entry({".\\f", stream, {}});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(to_hex(decoded->md5), md5_hex(view(content))) << content.size();
  }
}

TEST(ContentCheck, MatchesLetterCaseAsideAndNamesBothDigestsOtherwise) {
  const std::string content = text_content();
  const std::vector<unsigned char> stream = compress(content);
  const std::string right = md5_hex(view(content));
  std::string upper = right;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string one_off = right;
  // Index 31 is the last of the 32 digits. The result is still valid hex, but differs from the
  // right digest.
  one_off[31] = one_off[31] == '0' ? '1' : '0';
  // 8 and 24 characters make 32, the length of a real digest, so only the characters are wrong.
  const std::string odd = "not hex\n" + std::string(24, '?');

  const struct {
    std::string digest;
    // A digest in proper hex is named bare; any other text is quoted and escaped, so that a line
    // break in it cannot split the message.
    std::optional<std::string> message;
  } cases[] = {
      {right, std::nullopt},
      {upper, std::nullopt},
      {one_off, "payload entry \".\\\\bin\\\\app.exe\" is damaged: its content has the digest " + right +
                    ", the image says " + one_off},
      {odd, "payload entry \".\\\\bin\\\\app.exe\" is damaged: its content has the digest " + right +
                ", the image says \"not hex\\n" + std::string(24, '?') + "\""},
      {right.substr(0, 31) + " ",
       "payload entry \".\\\\bin\\\\app.exe\" is damaged: its content has the digest " + right +
           ", the image says \"" + right.substr(0, 31) + " \""},
  };
  for (const auto& c : cases) {
    const PayloadEntry entry{".\\bin\\app.exe", stream, view(c.digest)};
    const Expected<DecodedContent> decoded = decompress_entry(entry);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(content_digest_mismatch(entry, *decoded), c.message) << c.digest;
  }
}

// Brotli streams carry no checksum: many single-bit flips still decode, into other bytes.
TEST(ContentCheck, AFlippedBitThatStillDecodesIsCaught) {
  const std::string content = text_content();
  const std::vector<unsigned char> stream = compress(content);
  const std::string digest = md5_hex(view(content));
  int decoded_wrong = 0;
  // 13 shares no factor with 8, so successive flips move through all the bit positions of a byte.
  // The second one, bit 77, is bit 5 of byte 9.
  for (std::size_t bit = 8 * 8; bit < stream.size() * 8 && decoded_wrong < 5; bit += 13) {
    std::vector<unsigned char> flipped = stream;
    flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    const PayloadEntry entry{".\\f", flipped, view(digest)};
    const Expected<DecodedContent> decoded = decompress_entry(entry);
    // A flip that leaves the content unchanged is skipped too, as its digest rightly matches.
    if (!decoded || flatten(*decoded) == content) continue;  // the decoder saw this one itself
    ++decoded_wrong;
    EXPECT_TRUE(content_digest_mismatch(entry, *decoded).has_value()) << "bit " << bit;
  }
  // Without this count the test would pass even if no flip had reached the comparison.
  EXPECT_EQ(decoded_wrong, 5);
}

}  // namespace
