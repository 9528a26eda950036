// Bringing one unpacked file up to date: the digest test, then decoding and writing.
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "launcher/buffer_pool.h"
#include "launcher/content_check.h"
#include "launcher/decompress.h"
#include "launcher/fresh_file.h"
#include "launcher/messages.h"
#include "launcher/new_folders.h"
#include "launcher/progress_window.h"
#include "launcher/win.h"
#include "launcher/write_entry.h"
#include "payload/debug_form.h"
#include "payload/io_limits.h"
#include "payload/md5.h"
#include "payload/path.h"
#include "payload/utf.h"
#include "windows/long_path.h"

namespace launcher {
using namespace payload;

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The path without its last component (trailing separators do not make a component);
// empty when there is none.
std::u16string_view parent_of(std::u16string_view path) {
  std::size_t end = path.size();
  while (end > 0 && is_path_separator(path[end - 1])) --end;
  while (end > 0 && !is_path_separator(path[end - 1])) --end;
  while (end > 0 && is_path_separator(path[end - 1])) --end;
  return path.substr(0, end);
}

bool is_directory(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(wide(file_system_path(path)));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// This run's knowledge of the folders it has made, for one install directory.
struct RunFolders {
  std::u16string install_dir;
  NewFolders folders;
  std::optional<FolderFailure> failed;  // the last folder it could not make
};
RunFolders run_folders_state;

NewFolders& run_folders(std::u16string_view install_dir) {
  if (run_folders_state.install_dir != install_dir) {
    run_folders_state.install_dir = install_dir;
    run_folders_state.folders = {};
    run_folders_state.failed.reset();
  }
  return run_folders_state.folders;
}

// The key of `folder`, a full path, when it lies in or below the install directory.
std::optional<std::u16string> folder_key(std::u16string_view folder, std::u16string_view install_dir) {
  if (!folder.starts_with(install_dir)) return std::nullopt;
  std::u16string_view rest = folder.substr(install_dir.size());
  if (!rest.empty()) {
    if (!is_path_separator(rest.front())) return std::nullopt;
    rest.remove_prefix(1);
  }
  return name_key(rest);
}

bool create_folder(const std::u16string& folder, std::u16string_view install_dir, NewFolders& made) {
  if (!CreateDirectoryW(wide(file_system_path(folder)), nullptr)) {
    // A missing folder above is made and the create tried again; any other reason is the
    // one a file inside will fail for. It is named without the "." that entry names begin
    // with: that is the folder before it.
    const DWORD error = GetLastError();
    std::u16string_view named = folder;
    while (named.size() > 2 && named.ends_with(u"\\.")) named.remove_suffix(2);
    if (error != ERROR_PATH_NOT_FOUND) run_folders_state.failed = FolderFailure{std::u16string(named), error};
    SetLastError(error);
    return false;
  }
  if (const std::optional<std::u16string> key = folder_key(folder, install_dir))
    note_folder_created(made, *key);
  return true;
}

// Creates `folder` and every missing folder above it; failures are left for the write to
// meet.
void create_folders(const std::u16string& folder, std::u16string_view install_dir, NewFolders& made) {
  if (create_folder(folder, install_dir, made) || GetLastError() != ERROR_PATH_NOT_FOUND) return;
  const std::u16string_view parent = parent_of(folder);
  if (parent.empty() || parent.size() >= folder.size()) {
    run_folders_state.failed = FolderFailure{folder, ERROR_PATH_NOT_FOUND};
    return;
  }
  const std::u16string above(parent);
  if (!is_directory(above)) create_folders(above, install_dir, made);
  create_folder(folder, install_dir, made);
}

// Whether `path` names anything, links followed: a link whose target is gone counts as
// absent. Only a reparse point needs the (dearer) open; any other path that has
// attributes exists.
bool exists(const std::u16string& path) {
  const std::u16string native = file_system_path(path);
  const DWORD attributes = GetFileAttributesW(wide(native));
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  UniqueHandle target(
      CreateFileW(wide(native), 0, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return static_cast<bool>(target);
}

UniqueHandle open_for_reading(const std::u16string& path) {
  return UniqueHandle(
      CreateFileW(wide(file_system_path(path)), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, 0, nullptr));
}

// The digest test reads an existing file in pieces of this size, each hashed as it arrives:
// large enough that the calls cost little beside the hashing, small enough to stay in the
// processor's cache between the read and the hash.
constexpr std::size_t digest_piece_size = std::size_t{256} << 10;

// The MD5 of the whole file, read through one buffer of the run's pool. The memory it takes
// does not grow with the file, so a file larger than the memory that is left is checked
// like any other instead of ending the run. A read that fails ends the run.
std::string digest_of_open_file(const UniqueHandle& file) {
  const PoolBuffer piece(run_pool(), digest_piece_size);
  Md5 md5;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), piece.get(), static_cast<DWORD>(digest_piece_size), &got, nullptr)) {
      fatal_windows_error(GetLastError());
    }
    md5.update({piece.get(), got});
    pump_progress_window();
    // A regular file delivers what was asked for until its end; a short read is the end,
    // which saves the extra call that would answer 0. A file that grows meanwhile is read
    // on to wherever its end is then.
    if (got < digest_piece_size) break;
  }
  return to_hex(md5.finish());
}

// The MD5 of the whole file. A file that cannot be opened or read (a folder among them)
// ends the run.
std::string digest_of_file(const std::u16string& path) {
  const UniqueHandle file = open_for_reading(path);
  if (!file) fatal_windows_error(GetLastError());
  return digest_of_open_file(file);
}

// A write that would leave the install damaged: a file missing, or cut short.
[[noreturn]] void write_failed(std::string_view what, const std::u16string& path, DWORD code,
                               payload::CodePlace where = std::source_location::current()) {
  fatal_error(std::string(what) + " " + debug_form(path) + " failed: " + describe_windows_error(code, path),
              where);
}

// Writes the content into the open file: ERROR_SUCCESS when all of it was taken, otherwise
// the error of the write that failed or stopped short.
DWORD write_content(const UniqueHandle& file, const DecodedContent& content) {
  std::uint64_t written_before = 0;  // of the chunks before
  for (const DecodedContent::Chunk& chunk : content.chunks) {
    for (std::size_t done = 0; done < chunk.size;) {
      const std::size_t request = chunk.size - done < largest_io_piece ? chunk.size - done : largest_io_piece;
      DWORD written = 0;
      if (!WriteFile(file.get(), chunk.bytes.get() + done, static_cast<DWORD>(request), &written, nullptr)) {
        return GetLastError();
      }
      // A write that takes nothing says no more; the disk is the likely reason.
      if (written == 0) return ERROR_WRITE_FAULT;
      done += written;
      progress_within(content.size + written_before + done, 2 * content.size);
    }
    written_before += chunk.size;
  }
  return ERROR_SUCCESS;
}

// Writes the content into a file just created under the entry's name. A write that fails
// ends the run: the file is there by then, cut short.
EntryOutcome write_created(const UniqueHandle& file, const std::u16string& path,
                           const DecodedContent& content) {
  if (const DWORD error = write_content(file, content)) write_failed("writing", path, error);
  return EntryOutcome::written;
}

// A file that cannot be created ends the run. When its folder is missing because this run
// could not make it, the report names that folder and what it failed with.
[[noreturn]] void create_failed(const std::u16string& path, DWORD error) {
  const std::optional<FolderFailure>& folder = run_folders_state.failed;
  if (error == ERROR_PATH_NOT_FOUND && failed_above(folder, path)) {
    write_failed("creating", folder->folder, folder->error);
  }
  write_failed("creating", path, error);
}

UniqueHandle open_for_writing(const std::u16string& path, DWORD disposition) {
  return UniqueHandle(
      CreateFileW(wide(file_system_path(path)), GENERIC_WRITE, share_all, nullptr, disposition, 0, nullptr));
}

// An existing file left as it was, and the system's word for why.
EntryOutcome pass_over(const std::u16string& path, DWORD error) {
  print_message("passed over " + utf16_to_utf8_lossy(path) + ": " + describe_windows_error(error, path) +
                "\n");
  return EntryOutcome::passed_over;
}

// Beside each file it replaces, the new content's file until it is moved over the name.
constexpr std::u16string_view fresh_suffix = u".vantoria-new";

// Replaces an existing file with the content. A file that cannot be opened for writing
// (read-only, or held without write sharing, as a running program is) is passed over; the
// open truncates nothing. The content is then written into a new file beside it, which is
// moved over the name: what the name held - the other names of a hard link, the target of
// a symbolic link - is never written, and a write that stops early leaves the old file
// whole under the name. A new file that cannot be made, or a move that fails, passes the
// file over as well; a write into the new file that fails (a full disk) removes it and
// ends the run.
EntryOutcome replace_file(const std::u16string& path, const DecodedContent& content) {
  if (!open_for_writing(path, OPEN_EXISTING)) return pass_over(path, GetLastError());
  const std::u16string fresh = file_system_path(path + std::u16string(fresh_suffix));
  {
    UniqueHandle file = create_fresh_file(fresh, 0);
    if (!file) return pass_over(path, GetLastError());
    if (const DWORD error = write_content(file, content)) {
      file.reset();
      DeleteFileW(wide(fresh));
      write_failed("writing", path, error);
    }
  }
  if (!move_over(fresh, file_system_path(path))) return pass_over(path, GetLastError());
  return EntryOutcome::written;
}

// The parent folders of `target`, made when they are missing; failures are left for the
// write to meet.
void ensure_parent_folders(const std::u16string& target, std::u16string_view install_dir, NewFolders& made) {
  const std::u16string_view parent = parent_of(target);
  if (parent.empty()) return;
  const std::u16string folder(parent);
  if (GetFileAttributesW(wide(file_system_path(folder))) == INVALID_FILE_ATTRIBUTES)
    create_folders(folder, install_dir, made);
}

// Whether the existing file holds the entry's content: a "skip" line when it does, the
// "writing" and digest lines when it does not.
bool up_to_date(const PayloadEntry& entry, const std::u16string& target, const std::string& digest,
                const std::string& file_digest) {
  if (file_digest == digest) {
    print_skip_line(entry);
    return true;
  }
  print_message("writing " + utf16_to_utf8_lossy(target) + "\n");
  print_message(digest + " -> " + file_digest + "\n");
  return false;
}

}  // namespace

void print_skip_line(const PayloadEntry& entry) { print_message("skip " + entry.name + "\n"); }

void end_extraction() {
  pool_trim(run_pool());
  run_folders_state = {};
}

bool opens_for_digest(const PayloadEntry& entry, std::u16string_view install_dir) {
  const std::optional<std::u16string> key = name_key(utf8_to_utf16(entry.name));
  return !(key && known_absent(run_folders(install_dir), *key));
}

EntryOutcome write_entry(const PayloadEntry& entry, std::u16string_view install_dir, const EntryAhead& ahead) {
  const std::u16string relative = utf8_to_utf16(entry.name);
  const std::u16string target = join_path(install_dir, relative);
  NewFolders& made = run_folders(install_dir);
  const std::optional<std::u16string> key = name_key(relative);

  // A name in a folder that this run has made, and that no entry has put there, is not
  // looked up at all. Otherwise the common cases take one call: the file opens for
  // reading (so it exists, and its folder too), or the open finds the folder but not the
  // file. Under Wine every path lookup costs several system calls, a miss a scan of the
  // folder, and the attribute queries that would otherwise come first give the same
  // answers. Any other failure takes the full path below.
  bool target_exists = false;
  std::string file_digest;
  const bool looks = !(key && known_absent(made, *key));
  if (looks && ahead.looked) {
    target_exists = ahead.exists;
    file_digest = ahead.file_digest;
  } else if (looks) {
    // A look taken ahead stands for the open and the read, and its failure is reported
    // now, at the entry's turn.
    const EntryLook* look = ahead.look;
    const UniqueHandle file = look ? UniqueHandle() : open_for_reading(target);
    const DWORD open_error = look ? look->open_error : file ? ERROR_SUCCESS : GetLastError();
    if (open_error == ERROR_SUCCESS) {
      target_exists = true;
      if (look && look->read_error) fatal_windows_error(look->read_error);
      file_digest = look ? look->digest : digest_of_open_file(file);
    } else if (open_error != ERROR_FILE_NOT_FOUND) {
      ensure_parent_folders(target, install_dir, made);
      if (!(key && known_absent(made, *key)) && exists(target)) {
        target_exists = true;
        file_digest = digest_of_file(target);
      }
    }
  }
  note_name_used(made, key);

  const std::string digest = lossy_utf8(entry.digest);
  if (target_exists && up_to_date(entry, target, digest, file_digest)) return EntryOutcome::skipped;

  // Decoded and checked whole before the file is opened, so that a damaged stream leaves
  // it as it was.
  std::optional<Expected<DecodedContent>> decoded;
  if (!ahead.content) decoded.emplace(decompress_entry(entry));
  const Expected<DecodedContent>& content = ahead.content ? *ahead.content : *decoded;
  if (!content) fatal_error(content.error());
  if (const std::optional<std::string> mismatch = content_digest_mismatch(entry, *content))
    fatal_error(*mismatch);
  if (target_exists) return replace_file(target, *content);

  // A name believed absent is only created, never opened over: another launcher started a
  // moment later may have put the file there since, and may be running it. Any failure
  // takes the path of a name that was looked up, so the outcome is that of a run that
  // knew nothing. CREATE_NEW also spares the truncate that CREATE_ALWAYS costs.
  if (const UniqueHandle created = open_for_writing(target, CREATE_NEW))
    return write_created(created, target, *content);
  ensure_parent_folders(target, install_dir, made);
  if (!exists(target)) {
    // Still only created: a name that shows no file may be a link to one that is missing,
    // and opening over it would create that file wherever the link leads.
    const UniqueHandle created = open_for_writing(target, CREATE_NEW);
    if (!created) create_failed(target, GetLastError());
    return write_created(created, target, *content);
  }
  if (up_to_date(entry, target, digest, digest_of_file(target))) return EntryOutcome::skipped;
  return replace_file(target, *content);
}

}  // namespace launcher
