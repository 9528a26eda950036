#include "pack/progress.h"

#include <cmath>
#include <cstdio>
#include <system_error>

#include "pack/pack_names.h"
#include "pack/process.h"
#include "payload/ascii.h"

namespace pack {
using namespace payload;

namespace {

std::string seconds_text(double seconds) {
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.0f s", std::max(seconds, 0.0));
  } else {
    // Rounding comes before the split into minutes, so 119.6 becomes 120 and prints "2 min 00 s",
    // not "1 min 60 s".
    const auto whole = static_cast<long long>(seconds + 0.5);
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string byte_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // From 1023.95 on, "%.1f" would print 1024.0, so 1048575 bytes come out as "1.0 MiB". The last
  // unit is kept however large the value grows.
  while (value >= 1023.95 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds, bool bar) {
  // With nothing to do the work counts as complete, which also avoids dividing by zero.
  const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  std::string out;
  if (bar) {
    constexpr int width = 24;
    // Truncated, so 45% fills 10 of 24 places (10.8). `done` must not exceed `total`, or the count
    // of dashes would go negative.
    const int filled = static_cast<int>(fraction * width);
    out = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] ";
  }
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  out += percent;
  out += "  " + byte_size(done) + " of " + byte_size(total);
  // A rate and a time left only once there is something to go by: a second, and a hundredth.
  if (seconds >= 1 && done > 0 && done >= total / 100) {
    // The average since the start, not the current speed; it is above zero here, so the division
    // below is defined.
    const double rate = static_cast<double>(done) / seconds;
    out += ", " + byte_size(static_cast<std::uint64_t>(rate)) + "/s";
    if (done < total) out += ", " + seconds_text(static_cast<double>(total - done) / rate) + " left";
  }
  return out;
}

std::string closing_text(std::uint64_t files, std::uint64_t input_bytes, const std::string& output,
                         std::uint64_t output_bytes, double seconds) {
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  return "packed " + std::to_string(files) + (files == 1 ? " file (" : " files (") + byte_size(input_bytes) +
         ") into " + output + " (" + byte_size(output_bytes) + ") in " + time;
}

std::string launcher_name_note(const std::filesystem::path& output) {
  const std::string name = utf8_of(output.filename());
  if (ends_with_ignoring_ascii_case(name, "install.exe")) {
    return "note: a launcher whose name ends in \"install.exe\" starts in installer mode when run without "
           "arguments: it removes the whole install folder, unpacks everything anew and passes --install to "
           "the "
           "program (\"MyApp Uninstall.exe\" would do that too)";
  }
  if (ends_with_ignoring_ascii_case(name, "qs.exe")) {
    return "note: a launcher whose name ends in \"qs.exe\" starts in quick-support mode when run without "
           "arguments: the program gets --quick_support instead of the user's arguments";
  }
  return {};
}

void print_launcher_name_note(const std::filesystem::path& output) {
  if (const std::string note = launcher_name_note(output); !note.empty()) {
    std::fprintf(stderr, "vantoria-pack: %s\n", note.c_str());
  }
}

ProgressReport::ProgressReport(bool quiet, const std::atomic<std::uint64_t>& done, std::uint64_t total)
    : on(!quiet), terminal(error_stream_is_terminal()), done(done), total(total) {
  if (!on) return;
  try {
    // Started in the body, when the members run() uses are initialised. A quiet report starts no
    // thread, and stop() then returns at once.
    thread = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    on = false;  // no progress is better than no pack
  }
}

double ProgressReport::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ProgressReport::print() {
  const std::string text = progress_text(done, total, seconds(), terminal);
  if (terminal) {
    // The escape clears the rest of the line, so a shorter text leaves no tail of a longer one.
    std::fprintf(stderr, "\rvantoria-pack: %s\033[K", text.c_str());
  } else {
    std::fprintf(stderr, "vantoria-pack: %s\n", text.c_str());
  }
}

void ProgressReport::run() {
  const auto period = terminal ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
  // The wait releases the mutex and a stop ends it early; a timeout prints, so the first report
  // comes after one full period.
  std::unique_lock held(lock);
  while (!wake.wait_for(held, period, [this] { return stopped; })) print();
}

void ProgressReport::stop() {
  if (!thread.joinable()) return;
  {
    // Set under the mutex so that run() cannot miss it between testing the flag and going to
    // sleep.
    std::lock_guard held(lock);
    stopped = true;
  }
  wake.notify_one();
  thread.join();
}

void ProgressReport::finish(bool complete) {
  stop();
  if (on && terminal) {
    if (complete) print();
    std::fprintf(stderr, "\n");
  }
}

}  // namespace pack
