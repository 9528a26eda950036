// Writing the packer's output, and each file --extract writes, without harm to anything
// else: a temporary file of our own beside it that the system removes when the process
// dies, however it dies (on Linux an unnamed file, on Windows one marked for deletion),
// named or moved over the output only when complete. Where the system cannot give such a
// file, a hidden one, created exclusively and removed on every failure and on SIGINT,
// SIGTERM, SIGHUP and SIGPIPE (Ctrl+C or a closed console on Windows).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/extract_folder.h"
#include "pack/file_io.h"
#include "payload/failure.h"

namespace pack {
using namespace payload;

// Why `output` must not be written, or nothing: its name is a device to Windows (con.exe,
// COM1.exe), it exists and is not a regular file (a device, a folder), or it lies inside the
// folder being packed (`app_dir`, its identity), where the next pack would take it in. Inside
// is decided by identity, not by spelling: a bind mount, another letter case or another form
// of the path reaches the same folder.
Expected<void> output_fault(const std::filesystem::path& output, const std::optional<FileIdentity>& app_dir);

// Whether `folder`, or a folder above it, is the folder `target`. A folder that does not
// exist is taken at its nearest existing folder above.
bool lies_within(const std::filesystem::path& folder, const FileIdentity& target);

struct PendingOutput {
  std::filesystem::path output;
  std::filesystem::path temporary;  // empty while the file has no name
  int fd = -1;
  // A file in a folder held open (--extract): its name there, and the folder. Such a file is
  // not flushed on commit: an extraction is redone at will, and flushing each of thousands of
  // files would cost more than writing them.
  const FolderHandle* folder = nullptr;
  std::string name;

  explicit PendingOutput(const std::filesystem::path& output);
  // The file `utf8_name` in `folder`, reached through the open folder on POSIX systems (no
  // link on the way is followed); `output` names it in messages. `folder` outlives it.
  PendingOutput(const FolderHandle& folder, const std::string& utf8_name,
                const std::filesystem::path& output);
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  // Removes the temporary file unless it became the output.
  ~PendingOutput();

  // Creates the temporary file; a failure names what failed.
  Expected<void> open();
  // Flushes the temporary file to disk and makes it the output in one step.
  Expected<void> commit();
};

// Ends the process at once with status 1 after writing `line` to standard error, removing
// the output's temporary file first and running nothing else: for a failure on a thread
// that cannot hand it back (the encoder's memory), while other threads go on.
[[noreturn]] void end_without_output(std::string_view line);

}  // namespace pack
