// Reading what a launcher or a bare image holds: where its payload is, and whether each stream decodes
// cleanly.
#include "pack/inspection.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack_fixtures.h"

using namespace payload;
using namespace pack;

namespace {

std::vector<unsigned char> compressed(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  // Holds the buffer's capacity on the way in and the length written on the way out, which is what
  // the buffer is then cut to.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(Inspection, DecodeIsOkOnlyForOneWholeStream) {
  const std::string text(100000, 'x');
  const std::vector<unsigned char> stream = compressed(text + "end");
  std::vector<unsigned char> trailing = stream;
  // The stream before this byte is complete, so decoding must also notice input left over after
  // the end.
  trailing.push_back(0);
  std::vector<unsigned char> damaged = stream;
  // Flipping all the bits guarantees that the byte changes, whatever it was.
  damaged[damaged.size() / 2] ^= 0xFF;
  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
    bool ok;
  } cases[] = {
      {"whole", stream, true},
      {"cut short", {stream.begin(), stream.end() - 1}, false},
      {"followed by a byte", trailing, false},
      {"damaged", damaged, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Expected<Decoded> decoded = decode(c.bytes);
    // A bad stream is a result with ok unset, not a failed call, so this must hold for the damaged
    // cases too.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(decoded->size, text.size() + 3);
      EXPECT_EQ(decoded->digest.size(), 32u);
    }
  }
}

TEST(Inspection, PayloadOfABareImageIsTheFileAndOfABrokenExecutableRefused) {
  const std::vector<unsigned char> bare = {'V', 'T', 'R', 'A', 1, 2, 3};
  const Expected<ByteView> whole = payload_of(bare, "image.bin");
  ASSERT_TRUE(whole);
  // The same address, not just equal bytes: the view refers to the caller's buffer, which must
  // outlive it.
  EXPECT_EQ(whole->data(), bare.data());
  EXPECT_EQ(whole->size(), bare.size());
  std::vector<unsigned char> executable(0x100, 0);
  // The two letters alone make the file count as an executable; the zeros after them give no
  // readable headers, and it is not taken for a bare image instead.
  executable[0] = 'M';
  executable[1] = 'Z';
  EXPECT_EQ(failure_of(payload_of(executable, "app.exe"))
                .find("app.exe is an executable whose headers cannot be read: "),
            0u);
  // payload_of accepted these same bytes above; the image format is checked only here.
  EXPECT_EQ(failure_of(parse_image(bare, "image.bin")).find("image.bin is not a valid payload image: "), 0u);
}

}  // namespace
