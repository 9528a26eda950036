#include "payload/start_record.h"

#include <algorithm>

#include "payload/byte_order.h"
#include "payload/md5.h"
#include "payload/path.h"
#include "payload/windows_names.h"

namespace payload {

namespace {

constexpr std::size_t head_size = 4 + 2 + 16 + 8 + 4;
constexpr std::size_t file_fixed_size = 4 + 32 + 8 + 8 + 8 + 8 + 8;

void put_text(std::vector<unsigned char>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

std::string text(ByteCursor& in, std::uint64_t size) {
  const std::span<const unsigned char> bytes = in.take(size);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

ImageIdentity image_identity(const std::vector<PayloadEntry>& entries, std::string_view launch_target) {
  std::vector<unsigned char> fed;
  append_be64(fed, entries.size());
  for (const PayloadEntry& entry : entries) {
    append_be64(fed, entry.name.size());
    put_text(fed, entry.name);
    append_be64(fed, entry.digest.size());
    fed.insert(fed.end(), entry.digest.begin(), entry.digest.end());
  }
  append_be64(fed, launch_target.size());
  put_text(fed, launch_target);
  return md5_digest(fed);
}

std::vector<unsigned char> start_record_bytes(const StartRecord& record) {
  std::vector<unsigned char> out;
  put_text(out, start_record_magic);
  append_be16(out, start_record_version);
  out.insert(out.end(), record.image.begin(), record.image.end());
  append_be64(out, static_cast<std::uint64_t>(record.written_time));
  append_be32(out, static_cast<std::uint32_t>(record.files.size()));
  for (const RecordedFile& file : record.files) {
    append_be32(out, static_cast<std::uint32_t>(file.name.size()));
    put_text(out, file.name);
    std::string digest = file.digest;
    digest.resize(32);
    put_text(out, digest);
    append_be64(out, file.facts.volume_serial);
    append_be64(out, file.facts.file_id);
    append_be64(out, file.facts.size);
    append_be64(out, static_cast<std::uint64_t>(file.facts.last_write_time));
    append_be64(out, static_cast<std::uint64_t>(file.facts.change_time));
  }
  return out;
}

std::uint64_t largest_start_record(const std::vector<PayloadEntry>& entries) {
  std::uint64_t size = head_size;
  for (const PayloadEntry& entry : entries) size += file_fixed_size + entry.name.size();
  return size;
}

Expected<StartRecord> parse_start_record(std::span<const unsigned char> bytes) {
  if (bytes.size() < head_size ||
      !std::equal(start_record_magic.begin(), start_record_magic.end(), bytes.begin()))
    return failure("the record does not begin with its magic");
  ByteCursor in(bytes, start_record_magic.size());
  if (const std::uint64_t version = in.be16(); version != start_record_version)
    return failure("the record is of version " + std::to_string(version));
  StartRecord record;
  const std::span<const unsigned char> image = in.take(record.image.size());
  std::copy(image.begin(), image.end(), record.image.begin());
  record.written_time = static_cast<std::int64_t>(in.be64());
  const std::uint64_t count = in.be32();
  if (count > in.left() / file_fixed_size)
    return failure("the record is cut short: it counts more files than its bytes can hold");
  record.files.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    RecordedFile file;
    file.name = text(in, in.be32());
    file.digest = text(in, 32);
    file.facts.volume_serial = in.be64();
    file.facts.file_id = in.be64();
    file.facts.size = in.be64();
    file.facts.last_write_time = static_cast<std::int64_t>(in.be64());
    file.facts.change_time = static_cast<std::int64_t>(in.be64());
    if (!in.ok()) return failure("the record is cut short");
    record.files.push_back(std::move(file));
  }
  if (in.left() != 0) return failure("bytes follow the record's last file");
  // Sorted names rather than a hash set: the launcher carries this code, and stays small.
  std::vector<std::string_view> names;
  names.reserve(record.files.size());
  for (const RecordedFile& file : record.files) names.push_back(file.name);
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end())
    return failure("the record names a file twice");
  return record;
}

bool may_trust(const FileFacts& recorded, const FileFacts& now, std::int64_t record_written_time) {
  constexpr std::uint32_t folder = 0x10, reparse_point = 0x400;  // FILE_ATTRIBUTE_*
  if (now.attributes & (folder | reparse_point)) return false;
  if (now.volume_serial != recorded.volume_serial || now.file_id != recorded.file_id ||
      now.size != recorded.size || now.last_write_time != recorded.last_write_time ||
      now.change_time != recorded.change_time)
    return false;
  // A write time too small to hold the window is damage; the subtraction below cannot overflow.
  if (record_written_time < racy_window) return false;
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
