// windows.h comes first: the other Windows headers need it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "pack/file_io.h"
#include "pack/process.h"
#include "windows/win.h"

namespace pack {
using namespace payload;
using namespace windows;

namespace {

std::u16string_view units(const std::wstring& text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

}  // namespace

bool error_stream_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::string standard_output_fault(int error) {
  // The C runtime's errno is not always set by a failed write, nor the pipe's errors
  // mapped to EPIPE (Wine answers a closed pipe with ERROR_PIPE_NOT_CONNECTED); the system's
  // own error is.
  const unsigned long system = _doserrno;
  if (error == EPIPE || system == ERROR_BROKEN_PIPE || system == ERROR_NO_DATA ||
      system == ERROR_PIPE_NOT_CONNECTED)
    return "";
  if (system) return std::system_category().message(static_cast<int>(system));
  return error ? system_error_text(error) : "an earlier write failed";
}
void tune_allocator() {}

// Large pages need a privilege that users do not have; the heap serves the encoder as it is.
void* encoder_alloc(void*, std::size_t size) { return std::malloc(size); }

void encoder_free(void*, void* address) { std::free(address); }

unsigned usable_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

std::uint64_t usable_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return std::min(status.ullAvailPhys, status.ullAvailVirtual);
}

double thread_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {  // 100 ns each
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
}

Expected<std::vector<std::string>> command_line_arguments(int, char**) {
  // The C runtime's argv is in the ANSI code page; the wide command line holds every name.
  int count = 0;
  const UniqueLocal<wchar_t*> words(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::u16string> args;
  for (int i = 1; words && i < count; ++i) args.emplace_back(units(words.get()[i]));
  return arguments_from_utf16(args);
}

}  // namespace pack
