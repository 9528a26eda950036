// The host build's stand-in for the standard streams and the fail-fast end, so that the
// launcher's portable logic can be tested natively: messages are collected, and a fatal
// error throws instead of ending the process.
#pragma once

#include <stdexcept>
#include <string>

struct FatalError : std::runtime_error {
  FatalError(const std::string& message, std::string file, unsigned line)
      : std::runtime_error(message), file(std::move(file)), line(line) {}
  std::string file;
  unsigned line;
};

struct AllocationFailure : std::runtime_error {
  explicit AllocationFailure(std::size_t size) : std::runtime_error("memory allocation failed"), size(size) {}
  std::size_t size;
};

// Everything printed so far on each stream; tests may clear them.
std::string& captured_stdout();
std::string& captured_stderr();
