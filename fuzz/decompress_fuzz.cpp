// Decoding an entry and hashing its content. Arbitrary streams either decode to what the
// reference decoder gives or end with the fatal error; content compressed here first must
// come back unchanged; the MD5 of the chunks matches OpenSSL's.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "launcher/decompress.h"
#include "launcher/messages.h"
#include "payload/md5.h"
#include "payload/utf.h"

using namespace payload;
using namespace launcher;

namespace {

// Decoded sizes beyond this are skipped: a few bytes of Brotli can stand for gigabytes,
// which would only measure the machine's memory.
constexpr std::size_t output_cap = std::size_t{64} << 20;

struct Reference {
  bool valid = false;
  std::vector<unsigned char> content;
};

// The library's own one-buffer decoding; nothing when the output passes the cap.
std::optional<Reference> reference_decode(ByteView stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  Reference out;
  const unsigned char* next_in = stream.data();
  std::size_t available_in = stream.size();
  BrotliDecoderResult result;
  do {
    unsigned char buffer[65536];
    unsigned char* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.content.insert(out.content.end(), buffer, next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.content.size() <= output_cap);
  BrotliDecoderDestroyInstance(state);
  if (out.content.size() > output_cap) return std::nullopt;
  out.valid = result == BROTLI_DECODER_RESULT_SUCCESS;
  return out;
}

std::string openssl_md5_hex(const std::vector<unsigned char>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  require(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) == 1, "OpenSSL hashes");
  return to_hex({digest, length});
}

void check_decoding(ByteView stream, const std::vector<unsigned char>* original) {
  const std::optional<Reference> reference = reference_decode(stream);
  if (!reference) return;
  const std::string digest(32, '0');
  const PayloadEntry entry{"", stream, as_bytes(digest)};
  const Expected<DecodedContent> result = decompress_entry(entry);
  if (result) {
    const DecodedContent& decoded = *result;
    require(reference->valid, "only a stream the reference decodes is accepted");
    std::vector<unsigned char> joined;
    Md5 md5;
    for (const DecodedContent::Chunk& chunk : decoded.chunks) {
      require(chunk.size > 0, "no chunk is empty");
      joined.insert(joined.end(), chunk.bytes.get(), chunk.bytes.get() + chunk.size);
      md5.update({chunk.bytes.get(), chunk.size});
    }
    require(decoded.size == joined.size(), "the size is the chunks' total");
    require(joined == reference->content, "the content is the reference decoding");
    if (original) require(joined == *original, "compressed content comes back unchanged");
    const std::string expected = openssl_md5_hex(joined);
    require(md5_hex(joined) == expected, "md5_hex matches OpenSSL");
    require(to_hex(md5.finish()) == expected, "the MD5 fed chunk by chunk matches OpenSSL");
  } else {
    require(!reference->valid, "a stream the reference decodes is not refused");
    require(result.error().message == std::string(failed_result_message) + ": Invalid Data",
            "a damaged stream ends with its message");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses: the rest as a Brotli stream, or the rest as content that is
  // compressed (quality from that byte) and then decoded.
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    check_decoding(rest, nullptr);
    return 0;
  }
  const std::vector<unsigned char> original(rest.begin(), rest.end());
  std::vector<unsigned char> stream(BrotliEncoderMaxCompressedSize(original.size()) + 16);
  std::size_t stream_size = stream.size();
  const int quality = (data[0] >> 1) % (BROTLI_MAX_QUALITY + 1);
  require(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, original.size(),
                                original.data(), &stream_size, stream.data()) == BROTLI_TRUE,
          "the encoder takes any content");
  check_decoding(ByteView(stream.data(), stream_size), &original);
  return 0;
}
