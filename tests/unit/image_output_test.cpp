// Writing an image to a file: the bytes arrive whole and in order whatever the pieces, and
// a launcher's file has its sections, padding, headers and checksum where Windows reads them.
#include "pack/image_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "pack_fixtures.h"
#include "payload/pe_headers.h"
#include "pe_builder.h"

using namespace payload;
using namespace pack;

namespace {

namespace fs = std::filesystem;

// Bytes that differ from their neighbours, so that a piece written twice or out of place shows.
Bytes pattern(std::size_t size, std::size_t from = 0) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i)
    b[i] = static_cast<unsigned char>((from + i) * 131 + ((from + i) >> 9));
  return b;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ScratchFile {
  fs::path path;
  int fd;
  explicit ScratchFile(const std::string& name)
      : path(fresh_folder("image_output_") / name),
        fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {}
  ~ScratchFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes `pieces` of one pattern, in order, and returns the whole.
Bytes write_pieces(ImageOutput& out, const std::vector<std::size_t>& pieces) {
  Bytes whole;
  for (const std::size_t size : pieces) {
    const Bytes piece = pattern(size, whole.size());
    EXPECT_TRUE(write_image_bytes(out, piece)) << size;
    whole.insert(whole.end(), piece.begin(), piece.end());
  }
  return whole;
}

constexpr std::size_t mib = 1 << 20;  // the output's buffer

TEST(ImageOutput, ABareImageArrivesWholeAndInOrderWhateverThePieces) {
  const std::vector<std::vector<std::size_t>> cases = {
      {},
      {1, 2, 3000},
      {mib + 5},                 // larger than the buffer: written past it
      {100, mib, 7},             // gathered bytes go out before a large piece
      {mib - 1, 1, 3},           // the buffer filled exactly
      {mib / 2, mib / 2 + 1, 9}  // one byte more than the buffer holds
  };
  for (const auto& pieces : cases) {
    const ScratchFile file("bare.bin");
    ImageOutput out = open_bare_output(file.fd, file.path.string());
    const Bytes whole = write_pieces(out, pieces);
    ASSERT_TRUE(finish_output(out)) << pieces.size();
    EXPECT_TRUE(read_file(file.path) == whole) << "pieces: " << pieces.size();
  }
}

TEST(ImageOutput, ALauncherHasItsSectionsPaddingHeadersAndChecksum) {
  const Bytes stub = small_pe();
  Expected<PeImage> image = load_pe_image(stub);
  ASSERT_TRUE(image) << image.error().message;
  const Expected<PeSection> resources = append_section(*image, ".rsrc", section_initialized_data, 0x123);
  ASSERT_TRUE(resources) << resources.error().message;
  const std::vector<Bytes> contents = {Bytes(0x123, 0xAB)};

  const ScratchFile file("launcher.exe");
  Expected<ImageOutput> out = open_launcher_output(std::move(*image), contents, file.fd, file.path.string());
  ASSERT_TRUE(out) << out.error().message;
  const Bytes payload = write_pieces(*out, {0x1000, 1, 0x1000});
  ASSERT_TRUE(finish_output(*out));

  const Bytes written = read_file(file.path);
  const Expected<PeHeaders> headers = read_pe_headers(written);
  ASSERT_TRUE(headers) << headers.error().message;
  const PeSection* section = find_section(*headers, payload_section_name);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->virtual_size, payload.size());
  ASSERT_EQ(written.size(), std::uint64_t{section->raw_offset} + section->raw_size);  // nothing after it

  const auto at = [&](std::size_t offset, std::size_t size) {
    return Bytes(written.begin() + offset, written.begin() + offset + size);
  };
  const auto zeros = [&](std::size_t from, std::size_t to) {
    return std::all_of(written.begin() + from, written.begin() + to, [](unsigned char b) { return b == 0; });
  };
  EXPECT_TRUE(at(0x200, 0x600) == Bytes(stub.begin() + 0x200, stub.end()));  // the stub's body, unchanged
  EXPECT_TRUE(at(resources->raw_offset, 0x123) == contents[0]);
  EXPECT_TRUE(zeros(resources->raw_offset + 0x123, resources->raw_offset + resources->raw_size));
  EXPECT_TRUE(at(section->raw_offset, payload.size()) == payload);
  EXPECT_TRUE(zeros(section->raw_offset + payload.size(), written.size()));

  Bytes unsummed = written;
  store_le32(&unsummed[opt + 64], 0);
  EXPECT_EQ(load_le32(&written[opt + 64]), reference_checksum(unsummed));
}

TEST(ImageOutput, RefusesWhatCannotBeWritten) {
  PeImage image = *load_pe_image(small_pe());
  ASSERT_TRUE(append_section(image, ".rsrc", section_initialized_data, 0x10));
  const ScratchFile file("refused.exe");
  const std::string path = file.path.string();
  const std::vector<Bytes> none, short_one = {Bytes(0xF)};
  EXPECT_EQ(failure_of(open_launcher_output(image, none, file.fd, path)),
            "one content for each appended section");
  EXPECT_EQ(failure_of(open_launcher_output(image, short_one, file.fd, path)),
            "a section's content has another size");

  // A launcher must stay below what Windows loads (2 GiB in memory); a bare image has no limit.
  Expected<ImageOutput> launcher =
      open_launcher_output(image, std::vector<Bytes>{Bytes(0x10)}, file.fd, path);
  ASSERT_TRUE(launcher) << launcher.error().message;
  EXPECT_TRUE(failure_of(check_image_size(*launcher, std::uint64_t{5} << 30))
                  .starts_with(path + ": the payload image does not fit: the launcher would take"));
  EXPECT_TRUE(failure_of(check_image_size(*launcher, std::uint64_t{2} << 30))
                  .starts_with(path + ": the payload image does not fit: the launcher would take"));
  EXPECT_TRUE(check_image_size(*launcher, std::uint64_t{1} << 30));
  ImageOutput bare = open_bare_output(file.fd, path);
  EXPECT_TRUE(check_image_size(bare, std::uint64_t{5} << 30));

  // A descriptor that takes no writes: the failure names the file.
  const int read_only = ::open(file.path.c_str(), O_RDONLY);
  ImageOutput unwritable = open_bare_output(read_only, path);
  ASSERT_TRUE(write_image_bytes(unwritable, pattern(10)));  // still gathered
  EXPECT_TRUE(failure_of(finish_output(unwritable)).starts_with("cannot write " + path + ": "));
  ::close(read_only);
}

}  // namespace
