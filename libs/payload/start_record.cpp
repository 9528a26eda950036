#include "payload/start_record.h"

#include <algorithm>

#include "payload/md5.h"
#include "payload/path.h"
#include "payload/windows_names.h"

namespace payload {

namespace {

// 34 bytes: magic, version, image identity, written time and count.
constexpr std::size_t head_size = 4 + 2 + 16 + 8 + 4;
// 76 bytes for a file besides its name: the name's length, the digest and five 8-byte facts. A
// record of one file named "a.txt" thus takes 34 + 76 + 5 = 115 bytes.
constexpr std::size_t file_fixed_size = 4 + 32 + 8 + 8 + 8 + 8 + 8;

// Writes the highest byte first: 0x0102 in 4 bytes becomes 00 00 01 02. Bits that do not fit into
// `bytes` bytes are dropped, so the width must suit the value.
void put_be(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(value >> shift));
}

void put_text(std::vector<unsigned char>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Reads fields front to back; once a read runs past the end, every later read fails too.
struct Cursor {
  std::span<const unsigned char> bytes;
  std::size_t at = 0;
  bool ok = true;

  // Both readers check before they advance, so `at` never passes the end and this cannot wrap.
  std::size_t left() const { return bytes.size() - at; }
  std::uint64_t be(int size) {
    if (!ok || left() < static_cast<std::size_t>(size)) {
      ok = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | bytes[at++];
    return value;
  }
  // The size is compared before a string is built, so a huge length in a damaged record costs no
  // allocation.
  std::string text(std::uint64_t size) {
    if (!ok || left() < size) {
      ok = false;
      return {};
    }
    std::string out(bytes.begin() + at, bytes.begin() + at + size);
    at += size;
    return out;
  }
};

}  // namespace

ImageIdentity image_identity(const std::vector<PayloadEntry>& entries, std::string_view launch_target) {
  std::vector<unsigned char> fed;
  // The lengths keep neighbouring fields apart: without them, "ab" then "c" would feed the same
  // bytes as "a" then "bc". The order of the entries counts too.
  put_be(fed, entries.size(), 8);
  for (const PayloadEntry& entry : entries) {
    put_be(fed, entry.name.size(), 8);
    put_text(fed, entry.name);
    put_be(fed, entry.digest.size(), 8);
    fed.insert(fed.end(), entry.digest.begin(), entry.digest.end());
  }
  put_be(fed, launch_target.size(), 8);
  put_text(fed, launch_target);
  return md5_digest(fed);
}

std::vector<unsigned char> start_record_bytes(const StartRecord& record) {
  std::vector<unsigned char> out;
  put_text(out, start_record_magic);
  put_be(out, start_record_version, 2);
  out.insert(out.end(), record.image.begin(), record.image.end());
  put_be(out, static_cast<std::uint64_t>(record.written_time), 8);
  put_be(out, record.files.size(), 4);
  for (const RecordedFile& file : record.files) {
    put_be(out, file.name.size(), 4);
    put_text(out, file.name);
    std::string digest = file.digest;
    // The parser takes exactly 32 bytes here, so a shorter digest is filled with NULs and a longer
    // one cut; another length would shift every field after it.
    digest.resize(32);
    put_text(out, digest);
    put_be(out, file.facts.volume_serial, 8);
    put_be(out, file.facts.file_id, 8);
    put_be(out, file.facts.size, 8);
    put_be(out, static_cast<std::uint64_t>(file.facts.last_write_time), 8);
    put_be(out, static_cast<std::uint64_t>(file.facts.change_time), 8);
  }
  return out;
}

std::uint64_t largest_start_record(const std::vector<PayloadEntry>& entries) {
  std::uint64_t size = head_size;
  for (const PayloadEntry& entry : entries) size += file_fixed_size + entry.name.size();
  return size;
}

Expected<StartRecord> parse_start_record(std::span<const unsigned char> bytes) {
  // The size is tested first because std::equal reads four bytes without looking for the end. It
  // also means that the reads up to the count cannot fail.
  if (bytes.size() < head_size ||
      !std::equal(start_record_magic.begin(), start_record_magic.end(), bytes.begin()))
    return failure("the record does not begin with its magic");
  Cursor in{bytes, start_record_magic.size()};
  if (const std::uint64_t version = in.be(2); version != start_record_version)
    return failure("the record is of version " + std::to_string(version));
  StartRecord record;
  for (unsigned char& b : record.image) b = static_cast<unsigned char>(in.be(1));
  record.written_time = static_cast<std::int64_t>(in.be(8));
  const std::uint64_t count = in.be(4);
  // Tested before the reserve, so that a false count cannot ask for memory the bytes do not
  // justify. With 200 bytes left, at most 200 / 76 = 2 files are accepted.
  if (count > in.left() / file_fixed_size)
    return failure("the record is cut short: it counts more files than its bytes can hold");
  record.files.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    RecordedFile file;
    // If the length cannot be read, be() gives 0, but text() fails as well because `ok` stays
    // false. One test after the last field therefore covers the whole file.
    file.name = in.text(in.be(4));
    file.digest = in.text(32);
    file.facts.volume_serial = in.be(8);
    file.facts.file_id = in.be(8);
    file.facts.size = in.be(8);
    file.facts.last_write_time = static_cast<std::int64_t>(in.be(8));
    file.facts.change_time = static_cast<std::int64_t>(in.be(8));
    if (!in.ok) return failure("the record is cut short");
    record.files.push_back(std::move(file));
  }
  if (in.left() != 0) return failure("bytes follow the record's last file");
  // Sorted names rather than a hash set: the launcher carries this code, and stays small.
  std::vector<std::string_view> names;
  names.reserve(record.files.size());
  // The views point into record.files, which must not change while they are in use. Sorting puts
  // equal names side by side; they are compared byte for byte, so "A" and "a" count as two.
  for (const RecordedFile& file : record.files) names.push_back(file.name);
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end())
    return failure("the record names a file twice");
  return record;
}

bool may_trust(const FileFacts& recorded, const FileFacts& now, std::int64_t record_written_time) {
  constexpr std::uint32_t folder = 0x10, reparse_point = 0x400;  // FILE_ATTRIBUTE_*
  // Only `now` is asked, since the record keeps no attributes.
  if (now.attributes & (folder | reparse_point)) return false;
  if (now.volume_serial != recorded.volume_serial || now.file_id != recorded.file_id ||
      now.size != recorded.size || now.last_write_time != recorded.last_write_time ||
      now.change_time != recorded.change_time)
    return false;
  // A write time too small to hold the window is damage; the subtraction below cannot overflow.
  if (record_written_time < racy_window) return false;
  // With a record written at 100,000,000, times up to 80,000,000 pass and 80,000,001 does not. A
  // time later than the record's own is refused by the same test.
  return now.last_write_time <= record_written_time - racy_window &&
         now.change_time <= record_written_time - racy_window;
}

bool may_name_start_record(std::string_view entry_name) {
  const std::string_view top = top_level_name(entry_name);
  if (top.empty()) return false;
  if (top.find('~') != std::string_view::npos) return true;
  return windows_reads_as(top, start_record_name) || windows_reads_as(top, start_record_temporary_name);
}

}  // namespace payload
