// The fast start's record: what a launcher saw of every file it had brought up to date, so
// that a later start may pass over a file the file system still shows unchanged, without
// opening it. The file lives in the install folder; everything here is pure.
//
//   magic            4 bytes, "VREC"
//   version          2 bytes, unsigned, big-endian: 1
//   image identity  16 bytes: image_identity of the image it was written for
//   written time     8 bytes, unsigned, big-endian: the record's own write time (FILETIME)
//   count C          4 bytes, unsigned, big-endian
//   then C files, back to back, in the order of the image's entries:
//     name length N  4 bytes, unsigned, big-endian
//     name           N bytes: the entry's name as the launcher reads it (lossy UTF-8)
//     digest        32 bytes: the entry's digest field
//     volume serial  8 bytes, file ID 8 bytes, size 8 bytes,
//     last-write time 8 bytes, change time 8 bytes; all unsigned, big-endian
//
// Nothing may follow the last file. A record that does not parse is no record.
//
// Known limit: a file changed on purpose with its size and both times put back looks
// unchanged and is not repaired.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payload/bin_reader.h"
#include "payload/failure.h"
#include "payload/path.h"

namespace payload {

inline constexpr std::string_view start_record_name = ".vantoria-state";
// The record is written under this name first, then moved over the old one.
inline constexpr std::string_view start_record_temporary_name = ".vantoria-state.tmp";
inline constexpr std::string_view start_record_magic = "VREC";
inline constexpr std::uint16_t start_record_version = 1;
// A file whose last-write or change time lies closer than this to the record's own write
// time may have changed again within the clock's resolution (2 s on FAT) after it was seen.
inline constexpr std::int64_t racy_window = 2 * 10'000'000;  // FILETIME units of 100 ns

using ImageIdentity = std::array<unsigned char, 16>;

// What the file system's folder listing says of one file.
struct FileFacts {
  std::uint64_t volume_serial = 0;
  std::uint64_t file_id = 0;
  std::uint64_t size = 0;
  std::int64_t last_write_time = 0;
  std::int64_t change_time = 0;
  std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_* bits; not recorded
};

struct RecordedFile {
  std::string name;
  std::string digest;
  FileFacts facts;  // attributes not kept
};

struct StartRecord {
  ImageIdentity image{};
  std::int64_t written_time = 0;
  std::vector<RecordedFile> files;
};

// The MD5 over the count of entries, every entry's name and digest and the launch target,
// each preceded by its length, so that no two images differing in any of them share it.
ImageIdentity image_identity(const std::vector<PayloadEntry>& entries, std::string_view launch_target);

std::vector<unsigned char> start_record_bytes(const StartRecord& record);

// The size of a record of every entry: no record of this image is larger.
std::uint64_t largest_start_record(const std::vector<PayloadEntry>& entries);

// Refuses bytes cut short, of another magic or version, with a count beyond what they can
// hold, with a name given twice, or with bytes after the last file.
Expected<StartRecord> parse_start_record(std::span<const unsigned char> bytes);

// Whether the file now seen as `now` may be taken for the one recorded: a regular file
// (neither a folder nor a reparse point) of the same volume, ID, size and both times as
// recorded, whose times both lie at least racy_window before the record's write time.
bool may_trust(const FileFacts& recorded, const FileFacts& now, std::int64_t record_written_time);

// Whether the entry's name might reach the record's file, or its temporary file, at the top
// of the install folder, as a file or as a folder on the way to one: the same name as
// windows_reads_as takes it, or any top-level name holding "~" (a short name may stand for it).
bool may_name_start_record(std::string_view entry_name);

// Whether the entry's name reaches the record's file or its temporary file: one that might
// (may_name_start_record) and is no short name, since the record's names hold no "~". The
// packer refuses such a name for a launcher with the fast start.
inline bool names_start_record(std::string_view entry_name) {
  return may_name_start_record(entry_name) && top_level_name(entry_name).find('~') == std::string_view::npos;
}

}  // namespace payload
