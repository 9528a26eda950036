// Packing a folder into a bare image: every file's stream decodes to its content, in image order, on any
// number of threads.
#include "pack/pack_command.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "pack/image_contents.h"
#include "pack/mapped_file.h"
#include "pack_fixtures.h"

using namespace payload;
using namespace pack;

namespace fs = std::filesystem;

namespace {

std::string md5_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr), 1);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : std::span(digest, length)) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Larger than one read piece, so that its stream is made of several.
std::string varied(std::size_t size) {
  std::string text(size, '\0');
  std::uint32_t x = 12345;
  for (auto& c : text) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24 & 0x3F);
  return text;
}

std::string failure_of(const CommandOutcome& outcome) {
  return outcome ? "" : outcome.error().failure.message;
}

PackOptions bare_pack(const fs::path& base, unsigned jobs) {
  PackOptions options;
  options.app_dir = base / "app";
  options.launch_target = "run.exe";
  options.output = base / "out.bin";
  options.image_only = true;
  options.quiet = true;
  options.quality = 1;
  options.jobs = jobs;
  return options;
}

TEST(PackCommand, ImageHoldsEveryFileInOrderWhateverTheThreads) {
  const fs::path base = fresh_folder("compression_");
  fs::create_directories(base / "app" / "sub");
  write_program(base / "app" / "run.exe", varied(100));
  std::ofstream(base / "app" / "a.txt");
  std::ofstream(base / "app" / "b.bin", std::ios::binary) << varied(3 << 20);
  std::ofstream(base / "app" / "sub" / "c.txt") << "small";
  const std::vector<std::string> names = {".\\a.txt", ".\\b.bin", ".\\run.exe", ".\\sub\\c.txt"};
  for (const unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(jobs);
    PackOptions options = bare_pack(base, jobs);
    options.timings = base / "timings.tsv";
    const CommandOutcome packed = pack::pack(options, {});
    ASSERT_TRUE(packed) << packed.error().failure.message;
    const Expected<MappedFile> image = map_for_reading(options.output.string());
    ASSERT_TRUE(image);
    const Expected<BinReader> read = parse_image(image->bytes(), options.output.string());
    ASSERT_TRUE(read) << read.error().message;
    const BinReader& reader = *read;
    EXPECT_EQ(reader.launch_target, ".\\run.exe");
    ASSERT_EQ(reader.entries.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const PayloadEntry& e = reader.entries[i];
      EXPECT_EQ(e.name, names[i]);
      std::string relative = names[i].substr(2);
      std::replace(relative.begin(), relative.end(), '\\', '/');
      std::ifstream file(base / "app" / relative, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      const Expected<Decoded> decoded = decode(e.data);
      ASSERT_TRUE(decoded);
      EXPECT_TRUE(decoded->ok);
      EXPECT_EQ(decoded->size, content.size());
      EXPECT_EQ(std::string(e.digest.begin(), e.digest.end()), md5_hex(content));
    }
    // The timings: a line per entry in image order, each compressed before it was written.
    std::ifstream timings(options.timings);
    std::string line;
    ASSERT_TRUE(std::getline(timings, line));
    EXPECT_EQ(line, "start\tend\tcpu\twritten\tsize\tstored\tname");
    for (std::size_t i = 0; i < names.size(); ++i) {
      double start = -1, end = -1, cpu = -1, written = -1;
      std::uint64_t size = 0, stored = 0;
      std::string name;
      ASSERT_TRUE(timings >> start >> end >> cpu >> written >> size >> stored >> name);
      EXPECT_EQ(name, names[i]);
      EXPECT_EQ(stored, reader.entries[i].data.size());
      EXPECT_LE(0, start);
      EXPECT_LE(start, end);
      EXPECT_LE(end, written);
      EXPECT_LE(0, cpu);
    }
    EXPECT_FALSE(timings >> line);
  }
  fs::remove_all(base);
}

TEST(PackCommand, ATargetThatIsNoProgramLeavesNoOutput) {
  const fs::path base = fresh_folder("compression_target_");
  fs::create_directories(base / "app");
  std::ofstream(base / "app" / "run.exe") << "@echo off";
  const PackOptions options = bare_pack(base, 2);
  EXPECT_EQ(failure_of(pack::pack(options, {}))
                .find("the launch target " + (base / "app" / "run.exe").string() + ": "),
            0u);
  EXPECT_FALSE(fs::exists(options.output));
  fs::remove_all(base);
}

// A file the launcher would take for its own is refused as a wrong option is (status 2),
// before anything is written; any other failure ends with 1.
TEST(PackCommand, AFileNamedAsTheLaunchersOwnIsARefusal) {
  struct Case {
    const char* file;
    bool fast_start;
    const char* install_name;
    const char* says;
    bool side_by_side = false;
  };
  for (const Case& c : {Case{".Vantoria-State", true, nullptr, "keeps its record as .vantoria-state"},
                        Case{".vantoria-state.tmp", true, nullptr, "keeps its record as .vantoria-state"},
                        Case{".VANTORIA-OWNER", false, "X", "marks the folder it makes as its own"},
                        Case{".Vantoria-Version", false, "X", "marks each version folder it makes", true}}) {
    const fs::path base = fresh_folder("pack_command_own_");
    fs::create_directories(base / "app");
    write_program(base / "app" / "run.exe");
    std::ofstream(base / "app" / c.file) << "mine";
    PackOptions options = bare_pack(base, 1);
    options.fast_start = c.fast_start;
    options.side_by_side = c.side_by_side;
    if (c.install_name) options.install_name = c.install_name;
    const CommandOutcome packed = pack::pack(options, {});
    ASSERT_FALSE(packed) << c.file;
    EXPECT_EQ(packed.error().status, 2) << c.file;
    EXPECT_EQ(packed.error().failure.message.find((base / "app" / c.file).string() + ": a launcher with --"),
              0u)
        << packed.error().failure.message;
    EXPECT_NE(packed.error().failure.message.find(c.says), std::string::npos)
        << packed.error().failure.message;
    EXPECT_FALSE(fs::exists(options.output)) << c.file;
    // Without the option the name is an ordinary file; a failure of another kind is status 1.
    options.fast_start = false;
    options.side_by_side = false;
    options.install_name.reset();
    options.launch_target = "missing.exe";
    const CommandOutcome failed = pack::pack(options, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 1);
    fs::remove_all(base);
  }
}

}  // namespace
