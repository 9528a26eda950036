#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pack_names.h"

namespace fs = std::filesystem;

namespace {

// The one temporary file a signal must remove. Only async-signal-safe calls touch it in
// the handler.
char pending_path[PATH_MAX];
volatile std::sig_atomic_t pending_armed = 0;
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void remove_pending_and_die(int signal_number) {
  if (pending_armed) ::unlink(pending_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = remove_pending_and_die;
  sigemptyset(&action.sa_mask);
  for (const int s : cleanup_signals) {
    struct sigaction old {};
    // A signal the caller ignores (nohup) stays ignored.
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

// Holds back the cleanup signals while the temporary file and its record change together.
struct SignalsHeld {
  sigset_t old;
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : cleanup_signals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &old);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

std::runtime_error failure(const std::string& what, const fs::path& path, int error) {
  return std::runtime_error("cannot write " + printable(path.string()) + ": " + what + std::strerror(error));
}

}  // namespace

std::optional<std::string> output_fault(const fs::path& output, const std::vector<fs::path>& app_roots) {
  struct stat info;
  if (::stat(output.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return std::string(S_ISDIR(info.st_mode) ? "it is a folder" : "it exists and is not a regular file") +
           "; the output must be a new or a regular file";
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(output, ec).lexically_normal();
  // The folder is resolved, not the name: a link as the output is replaced, not followed.
  const fs::path resolved = fs::weakly_canonical(absolute.parent_path(), ec) / absolute.filename();
  for (const fs::path& root : app_roots) {
    if (path_inside(root, absolute) || (!ec && path_inside(root, resolved))) {
      return "it lies inside the folder being packed, so the next pack would take it in; write it elsewhere";
    }
  }
  return std::nullopt;
}

PendingOutput::PendingOutput(const fs::path& output_path) : output(output_path) {
  install_handlers();
  const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
  // Hidden, unique, and never an existing file or link: mkostemps creates it with O_EXCL.
  std::string name = (folder / ("." + output.filename().string() + ".XXXXXX.partial")).string();
  if (name.size() >= sizeof pending_path) throw failure("", output, ENAMETOOLONG);
  const SignalsHeld held;
  fd = ::mkostemps(name.data(), static_cast<int>(std::strlen(".partial")), O_CLOEXEC);
  if (fd < 0) throw failure("cannot create a file beside it: ", output, errno);
  temporary = name;
  std::memcpy(pending_path, name.c_str(), name.size() + 1);
  pending_armed = 1;
  // mkostemps gives 0600; an output gets the usual mode, as a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
}

PendingOutput::~PendingOutput() {
  const SignalsHeld held;
  if (fd >= 0) ::close(fd);
  if (!temporary.empty()) ::unlink(temporary.c_str());
  pending_armed = 0;
}

void PendingOutput::commit() {
  if (::fsync(fd) != 0) throw failure("", output, errno);
  const SignalsHeld held;
  if (::rename(temporary.c_str(), output.c_str()) != 0) throw failure("", output, errno);
  temporary.clear();
  pending_armed = 0;
}
