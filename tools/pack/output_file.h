// Writing the packer's output without harm to anything else: a temporary file of our own
// beside it, created exclusively, removed on every failure and on SIGINT, SIGTERM, SIGHUP
// and SIGPIPE, and renamed over the output only when complete.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Why `output` must not be written, or nothing: it exists and is not a regular file (a
// device, a folder), or it lies inside one of `app_roots` (absolute, normal forms of the
// folder being packed), where the next pack would take it in.
std::optional<std::string> output_fault(const std::filesystem::path& output,
                                        const std::vector<std::filesystem::path>& app_roots);

struct PendingOutput {
  std::filesystem::path output;
  std::filesystem::path temporary;
  int fd = -1;

  // Creates the temporary file; throws std::runtime_error naming what failed.
  explicit PendingOutput(const std::filesystem::path& output);
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  // Removes the temporary file unless it became the output.
  ~PendingOutput();

  // Flushes the temporary file to disk and renames it over the output; throws on failure.
  void commit();
};
