// Writing the packer's output without harm to anything else: a temporary file of our own
// beside it that the system removes when the process dies, however it dies (on Linux an
// unnamed file, on Windows one marked for deletion), named or moved over the output only
// when complete. Where the system cannot give such a file, a hidden one, created
// exclusively and removed on every failure and on SIGINT, SIGTERM, SIGHUP and SIGPIPE
// (Ctrl+C or a closed console on Windows).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "payload/failure.h"

namespace pack {
using namespace payload;

// Why `output` must not be written, or nothing: it exists and is not a regular file (a
// device, a folder), or it lies inside one of `app_roots` (absolute, normal forms of the
// folder being packed), where the next pack would take it in.
Expected<void> output_fault(const std::filesystem::path& output,
                            const std::vector<std::filesystem::path>& app_roots);

struct PendingOutput {
  std::filesystem::path output;
  std::filesystem::path temporary;  // empty while the file has no name
  int fd = -1;

  explicit PendingOutput(const std::filesystem::path& output);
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
