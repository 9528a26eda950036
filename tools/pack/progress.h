// The packer's progress and closing lines, counted in bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace pack {
// "0 B", "999 B", "1.0 KiB", "12.3 MiB", "4.0 GiB".
std::string byte_size(std::uint64_t bytes);

// One progress report: "[#####-----]  45%  180.0 MiB of 400.0 MiB, 35.2 MiB/s, 6 s left"
// with the bar (for a terminal line) or without it (for a log line). The rate and the time
// left appear after a second and a hundredth of the work.
std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds, bool bar);

// "packed 3 files (1.2 MiB) into out.bin (400.0 KiB) in 0.4 s", in correct grammar for one file.
std::string closing_text(std::uint64_t files, std::uint64_t input_bytes, const std::string& output,
                         std::uint64_t output_bytes, double seconds);

// The note for a launcher written to `output` whose file name makes it start in another mode
// when run without arguments (ending in "install.exe" or "qs.exe", ASCII letter case aside,
// as the launcher decides it), or nothing for any other name.
std::string launcher_name_note(const std::filesystem::path& output);

// Prints that note, if any, on stderr.
void print_launcher_name_note(const std::filesystem::path& output);

// Reports the bytes compressed so far from a thread of its own: on a terminal a bar
// redrawn in place, otherwise (a CI log) a plain line every few seconds.
struct ProgressReport {
  bool on = false;
  bool terminal = false;
  const std::atomic<std::uint64_t>& done;
  std::uint64_t total;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::mutex lock;
  std::condition_variable wake;
  bool stopped = false;
  std::thread thread;

  ProgressReport(bool quiet, const std::atomic<std::uint64_t>& done, std::uint64_t total);
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;
  ~ProgressReport() { stop(); }

  void stop();
  // The bar's last state stays on the terminal, complete when the work was.
  void finish(bool complete);

 private:
  double seconds() const;
  void print();
  void run();
};

}  // namespace pack
