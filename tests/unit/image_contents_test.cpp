// Reading what a launcher or a bare image holds: where its payload is, and whether each stream decodes
// cleanly.
#include "pack/image_contents.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "pack_fixtures.h"
#include "payload/md5.h"
#include "payload/payload_writer.h"
#include "payload/utf.h"

using namespace payload;
using namespace pack;

namespace {

std::vector<unsigned char> compressed(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(ImageContents, DecodeIsOkOnlyForOneWholeStream) {
  const std::string text(100000, 'x');
  const std::vector<unsigned char> stream = compressed(text + "end");
  std::vector<unsigned char> trailing = stream;
  trailing.push_back(0);
  std::vector<unsigned char> damaged = stream;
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
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(decoded->size, text.size() + 3);
      EXPECT_EQ(decoded->digest.size(), 32u);
    }
  }
}

TEST(ImageContents, PayloadOfABareImageIsTheFileAndOfABrokenExecutableRefused) {
  const std::vector<unsigned char> bare = {'V', 'T', 'R', 'A', 1, 2, 3};
  const Expected<ByteView> whole = payload_of(bare, "image.bin");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->data(), bare.data());
  EXPECT_EQ(whole->size(), bare.size());
  std::vector<unsigned char> executable(0x100, 0);
  executable[0] = 'M';
  executable[1] = 'Z';
  EXPECT_EQ(failure_of(payload_of(executable, "app.exe"))
                .find("app.exe is an executable whose headers cannot be read: "),
            0u);
  EXPECT_EQ(failure_of(parse_image(bare, "image.bin")).find("image.bin is not a valid payload image: "), 0u);
}

// A bare image whose second entry does not match its digest and whose third cannot be decoded,
// with a launch target that names no entry: what --verify and --extract find is handed back in
// the order found, and nothing is printed by them.
TEST(ImageContents, FaultsComeBackInOrderAndNothingIsPrinted) {
  const std::vector<unsigned char> good = compressed("good"), other = compressed("other");
  std::vector<unsigned char> damaged = compressed(std::string(5000, 'd') + "amaged");
  damaged.resize(damaged.size() / 2);
  const PackedEntry entries[] = {
      {".\\good.txt", good, md5_hex(as_bytes("good"))},
      {".\\other.txt", other, md5_hex(as_bytes("good"))},
      {".\\damaged.txt", damaged, md5_hex(as_bytes("damaged"))},
  };
  const std::vector<unsigned char> image = build_payload_image(entries, ".\\gone.exe");
  const std::filesystem::path folder = fresh_folder("contents-faults");
  const std::string path = (folder / "image.bin").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  const std::string mismatch = ".\\other.txt: the digest " + md5_hex(as_bytes("good")) +
                               " does not match the content's " + md5_hex(as_bytes("other"));

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const Findings verified = verify(path);
  const Findings extracted = extract(folder / "out", path, false);
  const Findings listed = list(path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_FALSE(verified.failure);
  EXPECT_EQ(verified.faults, 3);
  EXPECT_EQ(verified.messages,
            (std::vector<std::string>{mismatch, ".\\damaged.txt: the compressed data cannot be decoded",
                                      "the launch target .\\gone.exe names no entry"}));
  EXPECT_EQ(verified.output, "3 entries, 3 faults\n");

  // The mismatch is a fault and leaves no file; the stream that cannot be decoded stops the run.
  ASSERT_TRUE(extracted.failure);
  EXPECT_EQ(extracted.failure->message, ".\\damaged.txt: the compressed data cannot be decoded");
  EXPECT_EQ(extracted.messages, std::vector<std::string>{mismatch});
  EXPECT_TRUE(std::filesystem::exists(folder / "out" / "good.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder / "out" / "other.txt"));

  EXPECT_FALSE(listed.failure);
  EXPECT_TRUE(listed.messages.empty());
  EXPECT_NE(listed.output.find("damaged  .\\damaged.txt\n"), std::string::npos) << listed.output;
  EXPECT_TRUE(listed.output.ends_with("\nlaunch target: .\\gone.exe\n")) << listed.output;
  std::filesystem::remove_all(folder);
}

}  // namespace
