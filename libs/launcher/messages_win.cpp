#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "launcher/fail_fast.h"
#include "launcher/messages.h"
#include "launcher/progress_window.h"
#include "launcher/win.h"
#include "payload/utf.h"

namespace launcher {
using namespace payload;

namespace {

enum class Stream { out, err };

// Length of the longest prefix of `text` of at most `limit` bytes that ends at a
// character boundary (never 0 for a non-empty text).
std::size_t cut_at_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n ? n : limit;
}

// Whether `handle` is a console, asked once per handle value: under Wine the question
// costs a round trip to the server (about 55 us for a handle that is not a console), and
// the second run prints a line per file. Standard handles are never closed or replaced
// while the launcher runs, so the answer for a value does not change.
bool is_console(HANDLE handle) {
  struct Answer {
    HANDLE handle = nullptr;
    bool console = false;
  };
  static Answer answers[2];  // standard output and standard error
  for (Answer& answer : answers) {
    if (answer.handle == handle) return answer.console;
  }
  DWORD mode;
  const bool console = GetConsoleMode(handle, &mode);
  Answer& slot = answers[0].handle == nullptr ? answers[0] : answers[1];
  slot = {handle, console};
  return console;
}

// Writes some of `text`; returns the bytes taken, or 0 with the error in `error`.
std::size_t write_some(HANDLE handle, std::string_view text, DWORD& error) {
  if (is_console(handle)) {
    // A console shows UTF-16 correctly whatever its code page.
    constexpr std::size_t console_piece = 4096;
    const std::size_t take = cut_at_boundary(text, console_piece);
    const std::string_view piece = text.substr(0, take);
    // ASCII is widened in place, without allocating: the allocation-failure line goes this
    // way when memory has run out.
    char16_t ascii[console_piece];
    std::u16string converted;
    std::u16string_view wide_text;
    if (std::all_of(piece.begin(), piece.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      std::copy(piece.begin(), piece.end(), ascii);
      wide_text = {ascii, piece.size()};
    } else {
      converted = utf8_to_utf16(piece);
      wide_text = converted;
    }
    DWORD written = 0;
    if (!WriteConsoleW(handle, wide_text.data(), static_cast<DWORD>(wide_text.size()), &written, nullptr)) {
      error = GetLastError();
      return 0;
    }
    // A write that takes nothing would be asked again for ever.
    if (written == 0) {
      error = ERROR_WRITE_FAULT;
      return 0;
    }
    if (written >= wide_text.size()) return take;
    if (converted.empty()) return written;
    // Map the units written back to the bytes they came from.
    return utf16_to_utf8_lossy(wide_text.substr(0, written)).size();
  }
  DWORD written = 0;
  const DWORD chunk = static_cast<DWORD>(text.size() < 0x40000000 ? text.size() : 0x40000000);
  if (!WriteFile(handle, text.data(), chunk, &written, nullptr)) {
    error = GetLastError();
    return 0;
  }
  if (written == 0) error = ERROR_WRITE_FAULT;
  return written;
}

// Returns 0 when every byte was taken, or the error that stopped the write.
DWORD write_stream(Stream stream, std::string_view text) {
  while (!text.empty()) {
    HANDLE handle = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD error = 0;
    if (handle == nullptr) {
      error = ERROR_INVALID_HANDLE;
    } else if (handle == INVALID_HANDLE_VALUE) {
      error = GetLastError();
    } else {
      const std::size_t taken = write_some(handle, text, error);
      text.remove_prefix(taken);
      if (taken) continue;
    }
    // Without a handle the text goes nowhere, silently.
    return error == ERROR_INVALID_HANDLE ? 0 : error;
  }
  return 0;
}

void write_or_fail(Stream stream, std::string_view text) {
  if (const DWORD error = write_stream(stream, text)) {
    fatal_error(std::string("failed printing to ") + (stream == Stream::out ? "stdout" : "stderr") + ": " +
                describe_windows_error(error));
  }
}

struct LineBuffer {
  char bytes[1024];
  std::size_t used = 0;
};
LineBuffer stdout_buffer;

void flush_stdout() {
  const std::string_view pending(stdout_buffer.bytes, stdout_buffer.used);
  stdout_buffer.used = 0;
  write_or_fail(Stream::out, pending);
}

bool fatal_reported = false;

}  // namespace

namespace {
bool progress_lines_shown = true;
}  // namespace

void set_progress_lines(bool shown) { progress_lines_shown = shown; }

void print_message(std::string_view text) {
  if (!progress_lines_shown) return;
  while (!text.empty()) {
    const std::size_t room = sizeof stdout_buffer.bytes - stdout_buffer.used;
    // Only the piece that fits is searched, so a long text costs one pass, not one per piece.
    const std::string_view piece = text.substr(0, room);
    const std::size_t newline = piece.find('\n');
    const std::size_t take = newline == std::string_view::npos ? piece.size() : newline + 1;
    std::memcpy(stdout_buffer.bytes + stdout_buffer.used, text.data(), take);
    stdout_buffer.used += take;
    text.remove_prefix(take);
    if (stdout_buffer.used == sizeof stdout_buffer.bytes ||
        stdout_buffer.bytes[stdout_buffer.used - 1] == '\n') {
      flush_stdout();
    }
  }
}

void print_error_message(std::string_view text) { write_or_fail(Stream::err, text); }

void fatal_error(std::string_view message, payload::CodePlace where) {
  write_stream(Stream::err, fatal_report_first_line(message, where));
  if (!fatal_reported) {
    fatal_reported = true;
    write_stream(Stream::err, fatal_report_note);
  }
  // A windowed launcher's report is seen only where its standard error goes: with the
  // window up, the message is shown on the desktop too.
  show_fatal_in_progress_window(message);
  fail_fast_exit();
}

void allocation_failed(std::size_t size) {
  // Built without allocating: memory has just run out.
  char line[64] = "memory allocation of ";
  std::size_t used = std::strlen(line);
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size);
  while (count) line[used++] = digits[--count];
  constexpr std::string_view tail = " bytes failed\n";
  std::memcpy(line + used, tail.data(), tail.size());
  write_stream(Stream::err, std::string_view(line, used + tail.size()));
  fail_fast_exit();
}

}  // namespace launcher
