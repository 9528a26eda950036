// The opt-in fast start: files that the record of an earlier start shows unchanged are
// passed over without being opened; every other entry takes write_entry's path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "payload/bin_reader.h"
#include "payload/start_record.h"

namespace launcher {
using namespace payload;

// Where an entry's file lies: the folder whose listing shows it, and its name there.
struct EntryPlace {
  std::u16string folder;  // empty when the entry's name cannot be found in a listing
  std::u16string leaf;
};

struct FastStart {
  bool on = false;
  std::u16string install_dir;
  ImageIdentity image{};
  std::int64_t started_time = 0;       // the new record's write time
  std::vector<EntryPlace> places;      // one per entry
  std::vector<unsigned char> trusted;  // one per entry: trusted or not
  bool all_trusted = false;            // a record of this image trusted every entry
};

// Reads the record in `install_dir` and lists the folders of the entries, once each. Off
// when an entry might be the record's own file. Windows only.
FastStart begin_fast_start(const BinReader& reader, std::u16string_view install_dir);

// After the loop, when every entry ended in a skip or a complete write and something was
// not trusted: lists the folders again and replaces the record. Any failure leaves no
// record behind; it is only a saving. Windows only.
void finish_fast_start(const FastStart& fast, const BinReader& reader, bool every_entry_ended);

}  // namespace launcher
