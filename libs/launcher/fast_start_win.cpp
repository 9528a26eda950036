// The fast start's Windows side: the record's file, and the folder listings that stand in
// for opening each file.
//
// The record's own write time is the system time taken before the first entry is looked
// at. The local application data lies on a local disk, whose file times come from that same
// clock; taken before the loop, it makes every change made during the run - by this
// launcher's writes or by anyone else - fall after it, so such a file is not trusted until a
// later start has checked its content. The cost: a file this run wrote is digested once more
// at the next start.
//
// Known limit: a file changed on purpose with its size and both times put back looks
// unchanged and is not repaired.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/fast_start.h"
#include "launcher/fresh_file.h"
#include "launcher/win.h"
#include "payload/path.h"
#include "payload/utf.h"
#include "windows/long_path.h"

namespace launcher {
using namespace payload;

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One file of a folder's listing, by the path an entry's target would have: its folder as
// the entries spell it, a separator, and its name as the file system spells it. The
// listings are kept in one sorted list rather than in hash tables: the launcher is copied
// into every packed application, and this keeps it small.
struct ListedFile {
  std::u16string path;
  FileFacts facts;
};
using Listing = std::vector<ListedFile>;

bool path_before(const ListedFile& a, const ListedFile& b) { return a.path < b.path; }

void sort_by_path(Listing& files) { std::sort(files.begin(), files.end(), path_before); }

std::u16string listed_path(std::u16string_view folder, std::u16string_view leaf) {
  std::u16string path(folder);
  path += u'\\';
  path += leaf;
  return path;
}

std::u16string record_path(std::u16string_view install_dir, std::string_view name) {
  return join_path(install_dir, utf8_to_utf16(name));
}

std::int64_t as_int(LARGE_INTEGER value) { return value.QuadPart; }

// The serial of the folder's volume, from its handle. Under Wine the query goes to its mount
// manager (some forty server requests): the cost of each folder, never of each file.
std::optional<std::uint64_t> volume_serial(HANDLE folder) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder, &info)) return std::nullopt;
  return info.dwVolumeSerialNumber;
}

// One enumeration of the folder, added to `listing` when it completes: names, IDs, sizes,
// times and attributes come with the listing, so no file is opened. A handle on anything
// but a folder fails the enumeration.
void list_folder(const std::u16string& folder, Listing& listing) {
  const UniqueHandle handle(CreateFileW(wide(file_system_path(folder)), FILE_LIST_DIRECTORY, share_all,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return;
  const std::optional<std::uint64_t> serial = volume_serial(handle.get());
  if (!serial) return;
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));  // 8-byte aligned entries
  const std::size_t before = listing.size();
  FILE_INFO_BY_HANDLE_CLASS query = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(handle.get(), query, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)))) {
      if (GetLastError() != ERROR_NO_MORE_FILES) return listing.resize(before);
      return;
    }
    query = FileIdBothDirectoryInfo;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      listing.push_back({listed_path(folder, as_u16(info->FileName, info->FileNameLength / 2)),
                         {*serial, static_cast<std::uint64_t>(info->FileId.QuadPart),
                          static_cast<std::uint64_t>(info->EndOfFile.QuadPart), as_int(info->LastWriteTime),
                          as_int(info->ChangeTime), info->FileAttributes}});
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

// Every folder of the entries, listed once each, sorted by path.
Listing list_folders(const std::vector<EntryPlace>& places) {
  Listing folders;
  for (const EntryPlace& place : places) {
    if (!place.folder.empty() && (folders.empty() || folders.back().path != place.folder))
      folders.push_back({place.folder, {}});
  }
  sort_by_path(folders);
  Listing listing;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i == 0 || folders[i].path != folders[i - 1].path) list_folder(folders[i].path, listing);
  }
  sort_by_path(listing);
  return listing;
}

EntryPlace place_of(const PayloadEntry& entry, std::u16string_view install_dir) {
  const std::u16string target = join_path(install_dir, utf8_to_utf16(entry.name));
  std::size_t cut = target.size();
  while (cut > 0 && !is_path_separator(target[cut - 1])) --cut;
  EntryPlace place{{}, target.substr(cut)};
  if (place.leaf.empty() || place.leaf == u"." || cut == 0) return place;
  while (cut > 0 && is_path_separator(target[cut - 1])) --cut;
  place.folder = target.substr(0, cut);
  return place;
}

// The listed facts of each entry's file, when its folder was listed and it is a regular
// file that no other entry reaches too (letter case, another spelling or a link could
// make two names one file, which then holds only one of their contents).
std::vector<const FileFacts*> listed_facts(const std::vector<EntryPlace>& places, const Listing& listing) {
  std::vector<const FileFacts*> facts(places.size(), nullptr);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ids;  // (volume, file ID) of each file found
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (places[i].folder.empty()) continue;
    const ListedFile wanted{listed_path(places[i].folder, places[i].leaf), {}};
    const auto file = std::lower_bound(listing.begin(), listing.end(), wanted, path_before);
    if (file == listing.end() || file->path != wanted.path) continue;
    if (file->facts.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    facts[i] = &file->facts;
    ids.emplace_back(file->facts.volume_serial, file->facts.file_id);
  }
  std::sort(ids.begin(), ids.end());
  for (const FileFacts*& f : facts) {
    if (!f) continue;
    const auto same = std::equal_range(ids.begin(), ids.end(), std::pair(f->volume_serial, f->file_id));
    if (same.second - same.first > 1) f = nullptr;
  }
  return facts;
}

// The record's bytes, when the file is there and no larger than a record of this image.
std::optional<std::vector<unsigned char>> read_record(const std::u16string& path, std::uint64_t largest) {
  const UniqueHandle file(
      CreateFileW(wide(file_system_path(path)), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return std::nullopt;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) > largest)
    return std::nullopt;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size.QuadPart) + 1);
  std::size_t filled = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled), &got,
                  nullptr))
      return std::nullopt;
    if (got == 0) break;
    filled += got;
    if (filled == bytes.size()) return std::nullopt;  // grown beyond its size: being written
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

FastStart begin_fast_start(const BinReader& reader, std::u16string_view install_dir) {
  FastStart fast;
  for (const PayloadEntry& entry : reader.entries) {
    if (may_name_start_record(entry.name)) return fast;
  }
  fast.on = true;
  fast.install_dir = install_dir;
  for (const PayloadEntry& entry : reader.entries) fast.places.push_back(place_of(entry, install_dir));
  fast.image = image_identity(reader.entries, reader.launch_target);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  fast.started_time =
      static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
  fast.trusted.assign(reader.entries.size(), false);

  const std::optional<std::vector<unsigned char>> bytes =
      read_record(record_path(install_dir, start_record_name), largest_start_record(reader.entries));
  if (!bytes) return fast;
  const Expected<StartRecord> record = parse_start_record(*bytes);
  if (!record || record->image != fast.image) return fast;
  // The record lists its files in the image's order, each at most once: matched in step,
  // so that a name not in the image, or out of its place, makes it no record of this image.
  std::vector<const RecordedFile*> recorded(reader.entries.size(), nullptr);
  std::size_t next = 0;
  for (const RecordedFile& file : record->files) {
    while (next < reader.entries.size() && reader.entries[next].name != file.name) ++next;
    if (next == reader.entries.size()) return fast;  // a record of another image after all
    const PayloadEntry& entry = reader.entries[next];
    if (std::string_view(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size()) !=
        file.digest)
      return fast;
    recorded[next++] = &file;
  }

  const Listing listing = list_folders(fast.places);
  const std::vector<const FileFacts*> now_seen = listed_facts(fast.places, listing);
  fast.all_trusted = true;
  for (std::size_t i = 0; i < reader.entries.size(); ++i) {
    fast.trusted[i] =
        recorded[i] && now_seen[i] && may_trust(recorded[i]->facts, *now_seen[i], record->written_time);
    if (!fast.trusted[i]) fast.all_trusted = false;
  }
  return fast;
}

void finish_fast_start(const FastStart& fast, const BinReader& reader, bool every_entry_ended) {
  if (!fast.on || !every_entry_ended || fast.all_trusted) return;
  const Listing listing = list_folders(fast.places);
  const std::vector<const FileFacts*> seen = listed_facts(fast.places, listing);
  StartRecord record{fast.image, fast.started_time, {}};
  for (std::size_t i = 0; i < reader.entries.size(); ++i) {
    if (!seen[i]) continue;
    const PayloadEntry& entry = reader.entries[i];
    record.files.push_back({entry.name, std::string(entry.digest.begin(), entry.digest.end()), *seen[i]});
  }
  const std::vector<unsigned char> bytes = start_record_bytes(record);

  // Written beside its place, then moved over it, so that a reader sees a whole record or
  // the one before. The temporary file has one name, whatever holds it removed first (a
  // file left by a launcher ended while writing, or a link, never what the link reaches);
  // held without sharing meanwhile, so that a second launcher writing at that moment
  // writes none.
  const std::u16string final_path = file_system_path(record_path(fast.install_dir, start_record_name));
  const std::u16string temporary =
      file_system_path(record_path(fast.install_dir, start_record_temporary_name));
  bool whole = false;
  {
    const UniqueHandle file = create_fresh_file(temporary, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (!file) return;
    DWORD written = 0;
    whole = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  }
  if (!whole) {
    DeleteFileW(wide(temporary));
    return;
  }
  move_over(temporary, final_path);
}

}  // namespace launcher
