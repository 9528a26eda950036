// Streams held until their turn: in memory up to the budget, spilled beyond it, read back
// unchanged either way.
#include "pack/held_streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

using namespace payload;
using namespace pack;

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> bytes_of(std::size_t size, unsigned char seed) {
  std::vector<unsigned char> bytes(size);
  // 31 is odd, so the values repeat only after 256 bytes, more than any piece here holds; seed 1
  // gives 1, 32, 63 and so on.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 31);
  return bytes;
}

// Joins a stream's pieces in the order they were held, taking each from memory or from the spill
// file as its flag says.
std::vector<unsigned char> read_back(StreamStore& store, const HeldStream& stream) {
  std::vector<unsigned char> all;
  for (const HeldPiece& piece : stream.pieces) {
    if (!piece.spilled) {
      all.insert(all.end(), piece.bytes.begin(), piece.bytes.end());
      continue;
    }
    // In two parts, as the writer reads large pieces.
    std::vector<unsigned char> part(piece.size);
    // Rounds down, so a one-byte piece is read as 0 bytes and then 1: a read of no bytes must
    // succeed too.
    const std::size_t half = part.size() / 2;
    EXPECT_TRUE(read_spilled(store, piece, 0, {part.data(), half}));
    EXPECT_TRUE(read_spilled(store, piece, half, {part.data() + half, part.size() - half}));
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

fs::path fresh_folder(const char* name) {
  // The process id keeps test runs that overlap apart, and the removal clears what an earlier
  // process with the same id left.
  const fs::path folder = fs::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(HeldStreams, MemoryUpToTheBudgetThenTheSpillFileInOrder) {
  const fs::path folder = fresh_folder("held-streams-");
  {
    // The store lives in an inner block, so it is gone before its folder is removed.
    StreamStore store(folder, 100);
    HeldStream a, b;
    std::vector<unsigned char> expected_a, expected_b;
    for (const auto& [stream, expected, size, seed] : {std::tuple{&a, &expected_a, 60u, 1},
                                                       {&b, &expected_b, 30u, 2},
                                                       {&a, &expected_a, 30u, 3},
                                                       {&b, &expected_b, 5u, 4},
                                                       {&a, &expected_a, 1u, 5}}) {
      auto piece = bytes_of(size, static_cast<unsigned char>(seed));
      // Copied before the piece is moved into the store, as its content cannot be relied on
      // afterwards.
      expected->insert(expected->end(), piece.begin(), piece.end());
      ASSERT_TRUE(hold_piece(store, *stream, std::move(piece)));
    }
    // 60 and 30 fit; a's third piece does not, so a spills from there on, even for one byte.
    EXPECT_FALSE(a.pieces[0].spilled);
    EXPECT_FALSE(b.pieces[0].spilled);
    EXPECT_TRUE(a.pieces[1].spilled);
    EXPECT_FALSE(b.pieces[1].spilled);  // 95 of 100 bytes
    EXPECT_TRUE(a.pieces[2].spilled);
    // Memory holds 60 + 30 + 5 = 95 bytes and the file 30 + 1 = 31; a's size counts both places,
    // 60 + 31 = 91.
    EXPECT_EQ(store.in_memory, 95u);
    EXPECT_EQ(store.spilled_bytes, 31u);
    EXPECT_EQ(a.size, 91u);
    EXPECT_EQ(read_back(store, a), expected_a);
    EXPECT_EQ(read_back(store, b), expected_b);
    // The spill file has no name: nothing is left behind, whatever ends the process.
    EXPECT_TRUE(fs::is_empty(folder));

    // Only a's 60 bytes in memory return to the budget, 95 - 60 = 35. The next piece of 65 brings
    // it to exactly 100, which still fits.
    release_stream(store, a);
    EXPECT_EQ(store.in_memory, 35u);
    HeldStream c;
    ASSERT_TRUE(hold_piece(store, c, bytes_of(65, 6)));
    EXPECT_FALSE(c.pieces[0].spilled);
    // An empty piece is accepted but adds no entry, so the count stays at one.
    ASSERT_TRUE(hold_piece(store, c, {}));
    EXPECT_EQ(c.pieces.size(), 1u);
  }
  fs::remove_all(folder);
}

TEST(HeldStreams, ASpillFileThatCannotBeMadeIsNamed) {
  // With a budget of 0 the first piece has to spill, which needs the folder at once; the failed
  // piece must not be counted as held.
  StreamStore store("/nonexistent-folder-for-spilling", 0);
  HeldStream stream;
  const Expected<void> held = hold_piece(store, stream, bytes_of(10, 0));
  ASSERT_FALSE(held) << "spilled into a folder that does not exist";
  EXPECT_EQ(held.error().message,
            "cannot write a temporary file in /nonexistent-folder-for-spilling: No such file or directory");
  EXPECT_EQ(store.in_memory, 0u);
}

}  // namespace
