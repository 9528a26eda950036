// The output's temporary file on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "pack/output_file.h"
#include "pack/pack_names.h"

namespace pack {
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

Failure write_failure(const std::string& what, const fs::path& path, int error) {
  return failure("cannot write " + printable(path.string()) + ": " + what + std::strerror(error));
}

fs::path folder_of(const fs::path& output) {
  return output.parent_path().empty() ? fs::path(".") : output.parent_path();
}

// Records `name` as the file a signal must remove.
void arm(const std::string& name) {
  std::memcpy(pending_path, name.c_str(), name.size() + 1);
  pending_armed = 1;
}

// A name for a file beside `output`: hidden and marked as unfinished.
std::string hidden_name(const fs::path& output, const std::string& unique) {
  return (folder_of(output) / ("." + output.filename().string() + "." + unique + ".partial")).string();
}

// Links the unnamed file `fd` in as `name`; false with errno set on failure.
bool link_unnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Without /proc, only a privileged process can link a descriptor in.
  return errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0 &&
         ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

PendingOutput::PendingOutput(const fs::path& output_path) : output(output_path) {}

Expected<void> PendingOutput::open() {
  install_handlers();
  if (hidden_name(output, "XXXXXX").size() >= sizeof pending_path)
    return write_failure("", output, ENAMETOOLONG);
  // Unnamed until complete: whatever ends the process, even SIGKILL, leaves nothing behind.
  // The mode is that of a plain create.
  fd = ::open(folder_of(output).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) return {};
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return write_failure("cannot create a file beside it: ", output, errno);
  }
  // A file system without unnamed files: a hidden one, unique, and never an existing file or
  // link (mkostemps creates it with O_EXCL).
  std::string name = hidden_name(output, "XXXXXX");
  const SignalsHeld held;
  fd = ::mkostemps(name.data(), static_cast<int>(std::strlen(".partial")), O_CLOEXEC);
  if (fd < 0) return write_failure("cannot create a file beside it: ", output, errno);
  temporary = name;
  arm(name);
  // mkostemps gives 0600; an output gets the usual mode, as a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  return {};
}

PendingOutput::~PendingOutput() {
  const SignalsHeld held;
  if (fd >= 0) ::close(fd);
  if (!temporary.empty()) ::unlink(temporary.c_str());
  pending_armed = 0;
}

Expected<void> PendingOutput::commit() {
  if (::fsync(fd) != 0) return write_failure("", output, errno);
  const SignalsHeld held;
  if (temporary.empty()) {
    if (link_unnamed(fd, output.string())) return {};
    if (errno != EEXIST) return write_failure("", output, errno);
    // An output already there is replaced in one step: the file is named beside it, then
    // renamed over it.
    for (unsigned attempt = 0; temporary.empty(); ++attempt) {
      const std::string name =
          hidden_name(output, std::to_string(::getpid()) + "-" + std::to_string(attempt));
      if (name.size() >= sizeof pending_path) return write_failure("", output, ENAMETOOLONG);
      if (link_unnamed(fd, name)) {
        temporary = name;
        arm(name);
      } else if (errno != EEXIST || attempt == 100) {
        return write_failure("", output, errno);
      }
    }
  }
  if (::rename(temporary.c_str(), output.c_str()) != 0) return write_failure("", output, errno);
  temporary.clear();
  pending_armed = 0;
  return {};
}

void end_without_output(std::string_view line) {
  const SignalsHeld held;
  if (pending_armed) ::unlink(pending_path);
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t put = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (put <= 0 && errno != EINTR) break;
    if (put > 0) done += static_cast<std::size_t>(put);
  }
  ::_exit(1);
}

}  // namespace pack
