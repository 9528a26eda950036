// The Windows packer's spill file, run under Wine: streams held beyond a tiny budget go to
// a scratch file in FOLDER, come back unchanged from several threads at once, and the file
// is gone once the store is. Prints "spilled N bytes, read back unchanged" and ends with 0,
// or names what went wrong and ends with 1.
//
//   spill_probe.exe FOLDER
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pack/held_streams.h"
#include "pack/pack_names.h"

using namespace payload;
using namespace pack;

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: spill_probe FOLDER\n");
    return 2;
  }
  const fs::path folder = path_from_utf8(argv[1]);
  std::uint64_t spilled = 0;
  bool same = true;
  std::mutex lock;
  std::string failed;  // the first failure, from any thread
  const auto note = [&](const Expected<void>& done) {
    std::lock_guard held(lock);
    if (!done && failed.empty()) failed = done.error().message;
  };
  {
    StreamStore store(folder, 1000);
    std::vector<HeldStream> streams(4);
    std::vector<std::vector<unsigned char>> expected(streams.size());
    std::vector<std::thread> writers;
    for (std::size_t s = 0; s < streams.size(); ++s) {
      writers.emplace_back([&, s] {
        for (int piece = 0; piece < 8; ++piece) {
          std::vector<unsigned char> bytes(70000 + 1000 * s + piece);
          for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(i * 7 + s + piece);
          expected[s].insert(expected[s].end(), bytes.begin(), bytes.end());
          note(hold_piece(store, streams[s], std::move(bytes)));
        }
      });
    }
    for (auto& t : writers) t.join();
    for (std::size_t s = 0; s < streams.size(); ++s) {
      std::vector<unsigned char> all;
      for (const HeldPiece& piece : streams[s].pieces) {
        std::vector<unsigned char> part = piece.bytes;
        if (piece.spilled) {
          part.resize(piece.size);
          note(read_spilled(store, piece, 0, part));
        }
        all.insert(all.end(), part.begin(), part.end());
      }
      same = same && all == expected[s];
      release_stream(store, streams[s]);
    }
    spilled = store.spilled_bytes;
  }
  if (!failed.empty()) {
    std::fprintf(stderr, "spill_probe: %s\n", failed.c_str());
    return 1;
  }
  if (!same) {
    std::fprintf(stderr, "spill_probe: a stream came back changed\n");
    return 1;
  }
  if (!fs::is_empty(folder)) {
    std::fprintf(stderr, "spill_probe: the scratch file is still there\n");
    return 1;
  }
  std::printf("spilled %llu bytes, read back unchanged\n", static_cast<unsigned long long>(spilled));
  return 0;
}
