#include "payload/md5_lanes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "payload/md5.h"

using namespace payload;

namespace {

std::vector<unsigned char> random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

// The widths this processor can run: four always, eight with AVX2.
std::vector<Md5Lanes> widths() {
  std::vector<Md5Lanes> found{Md5Lanes::four};
  if (widest_md5_lanes() == Md5Lanes::eight) found.push_back(Md5Lanes::eight);
  return found;
}

std::string name_of(Md5Lanes width) { return width == Md5Lanes::eight ? "eight lanes" : "four lanes"; }

// Hashes every stream through the lanes, fed in pieces of `piece` bytes round-robin (each
// stream's next piece in every call, an empty one once it has ended), and checks each
// digest against the one-lane MD5 of the same bytes.
void expect_lanes_match(const std::vector<std::vector<unsigned char>>& data, std::size_t piece,
                        Md5Lanes width) {
  std::vector<Md5> streams(data.size());
  std::vector<std::size_t> done(data.size(), 0);
  for (bool more = true; more;) {
    more = false;
    std::vector<std::span<const unsigned char>> pieces(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
      const std::size_t take = std::min(piece, data[i].size() - done[i]);
      pieces[i] = std::span<const unsigned char>(data[i]).subspan(done[i], take);
      done[i] += take;
      more = more || done[i] < data[i].size();
    }
    md5_update_lanes(streams, pieces, width);
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(to_hex(streams[i].finish()), md5_hex(data[i]))
        << name_of(width) << ", stream " << i << " of " << data.size() << ", " << data[i].size()
        << " bytes in pieces of " << piece;
  }
}

TEST(Md5Lanes, EachSizeInEveryLaneMatchesOneLane) {
  // Around the padding's boundaries (55/56, 119/120), the block's (63-65), whole pieces
  // and a megabyte.
  const std::size_t piece = 4096;
  const std::size_t sizes[] = {
      0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, piece, 2 * piece, 3 * piece + 1, std::size_t{1} << 20};
  for (const Md5Lanes width : widths()) {
    for (const std::size_t size : sizes) {
      // Every lane busy with the same length, different bytes.
      std::vector<std::vector<unsigned char>> data;
      for (std::uint32_t lane = 0; lane < md5_max_lanes; ++lane)
        data.push_back(random_bytes(size, 100 + lane));
      expect_lanes_match(data, piece, width);
    }
  }
}

TEST(Md5Lanes, UnequalLengthsAndPiecesThatSplitBlocks) {
  // Lanes that end at different blocks, so that passes run on partly filled registers and
  // the last few streams go on alone; pieces that are no multiple of 64 leave bytes pending
  // from one call to the next.
  const std::size_t lengths[] = {1 << 20, 0, 70000, 65, 300000, 3, 200000, 4095};
  std::vector<std::vector<unsigned char>> data;
  for (std::uint32_t i = 0; i < 8; ++i) data.push_back(random_bytes(lengths[i], 7 + i));
  for (const Md5Lanes width : widths()) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{100}, std::size_t{4096}, std::size_t{65536}}) {
      if (piece == 1) {
        // Every byte a call of its own: short streams only, to keep the test quick.
        std::vector<std::vector<unsigned char>> short_data;
        for (const auto& d : data)
          short_data.emplace_back(d.begin(), d.begin() + std::min<std::size_t>(d.size(), 700));
        expect_lanes_match(short_data, piece, width);
      } else {
        expect_lanes_match(data, piece, width);
      }
    }
  }
}

TEST(Md5Lanes, FewStreamsAndTheSameBytesInTwoLanes) {
  const std::vector<unsigned char> shared = random_bytes(150000, 3);
  const std::vector<unsigned char> other = random_bytes(150000, 4);
  for (const Md5Lanes width : widths()) {
    // One, two (the one-lane path), three (the fewest the lanes take) and five (with four
    // lanes: one full pass and one stream alone) streams.
    for (std::size_t count = 1; count <= 5; ++count) {
      std::vector<std::vector<unsigned char>> data;
      for (std::size_t i = 0; i < count; ++i) data.push_back(i % 2 ? other : shared);
      expect_lanes_match(data, 8192, width);
    }
    // A file listed twice among others: both lanes carry one content.
    expect_lanes_match({shared, other, shared, random_bytes(90000, 5)}, 65536, width);
  }
}

}  // namespace
