// The output's temporary file on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// The one temporary file a signal must remove: its name, relative to a folder held open
// (or to the working folder). Only async-signal-safe calls touch them in the handler.
char pending_path[PATH_MAX];
volatile std::sig_atomic_t pending_folder = AT_FDCWD;
volatile std::sig_atomic_t pending_armed = 0;
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void remove_pending_and_die(int signal_number) {
  if (pending_armed) ::unlinkat(pending_folder, pending_path, 0);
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
  return failure("cannot write " + shown(path) + ": " + what + std::strerror(error));
}

// Where the names of a pending output are looked up: the folder held open, or the working
// folder.
int folder_fd(const PendingOutput& p) { return p.folder ? p.folder->fd.get() : AT_FDCWD; }

// The output's folder, as open() creates the unnamed file in it.
std::string folder_name(const PendingOutput& p) {
  if (p.folder) return ".";
  return p.output.parent_path().empty() ? "." : p.output.parent_path().string();
}

// The output's own name, relative to folder_fd.
std::string final_name(const PendingOutput& p) { return p.folder ? p.name : p.output.string(); }

// A name for a file beside the output: hidden and marked as unfinished. A file of --extract
// gets one of fixed length, whatever the length of its own name.
std::string hidden_name(const PendingOutput& p, const std::string& unique) {
  if (p.folder) return ".vantoria-pack-extract-" + unique + ".partial";
  return (fs::path(folder_name(p)) / ("." + p.output.filename().string() + "." + unique + ".partial"))
      .string();
}

// The process and a count of the names it has made.
std::string unique_part() {
  static std::atomic<unsigned> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Records `name` as the file a signal must remove.
void arm(const PendingOutput& p, const std::string& name) {
  std::memcpy(pending_path, name.c_str(), name.size() + 1);
  pending_folder = folder_fd(p);
  pending_armed = 1;
}

// Links the unnamed file `fd` in as `name` (relative to `folder`); false with errno set on
// failure.
bool link_unnamed(int fd, int folder, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Without /proc, only a privileged process can link a descriptor in.
  return errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0 &&
         ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

bool lies_within(const fs::path& folder, const FileIdentity& target) {
  // The path as given, as the output's creation will take it; one whose folders are not all
  // there yet, at its nearest existing folder above.
  int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (fs::path above = fs::absolute(folder).lexically_normal(); fd < 0; above = above.parent_path()) {
    fd = ::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!above.has_relative_path()) break;
  }
  // Up through "..", as the kernel finds each folder's parent: no link, mount or spelling
  // of the path changes what that is.
  bool found = false;
  while (fd >= 0) {
    FileIdentity here, parent;
    if (!file_identity(fd, here)) break;
    if (here == target) {
      found = true;
      break;
    }
    const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = up;
    if (fd >= 0 && file_identity(fd, parent) && parent == here) break;  // the top is its own parent
  }
  if (fd >= 0) ::close(fd);
  return found;
}

PendingOutput::PendingOutput(const fs::path& output_path) : output(output_path) {}

PendingOutput::PendingOutput(const FolderHandle& in, const std::string& utf8_name,
                             const fs::path& output_path)
    : output(output_path), folder(&in), name(utf8_name) {}

Expected<void> PendingOutput::open() {
  install_handlers();
  if (hidden_name(*this, unique_part()).size() >= sizeof pending_path)
    return write_failure("", output, ENAMETOOLONG);
  // Unnamed until complete: whatever ends the process, even SIGKILL, leaves nothing behind.
  // The mode is that of a plain create.
  fd = ::openat(folder_fd(*this), folder_name(*this).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) return {};
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return write_failure("cannot create a file beside it: ", output, errno);
  }
  // A file system without unnamed files: a hidden one, unique, and never an existing file or
  // link (O_EXCL), with the mode of a plain create.
  const SignalsHeld held;
  for (unsigned attempt = 0;; ++attempt) {
    const std::string hidden = hidden_name(*this, unique_part());
    fd = ::openat(folder_fd(*this), hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temporary = hidden;
      arm(*this, hidden);
      return {};
    }
    if (errno != EEXIST || attempt == 100)
      return write_failure("cannot create a file beside it: ", output, errno);
  }
}

PendingOutput::~PendingOutput() {
  const SignalsHeld held;
  if (fd >= 0) ::close(fd);
  if (!temporary.empty()) ::unlinkat(folder_fd(*this), temporary.c_str(), 0);
  pending_armed = 0;
}

Expected<void> PendingOutput::commit() {
  if (!folder && ::fsync(fd) != 0) return write_failure("", output, errno);
  const SignalsHeld held;
  const int at = folder_fd(*this);
  const std::string final = final_name(*this);
  if (temporary.empty()) {
    if (link_unnamed(fd, at, final)) return {};
    if (errno != EEXIST) return write_failure("", output, errno);
    // A file already there is replaced in one step, so that neither its content nor what a
    // link there leads to is written: the file is named beside it, then renamed over it.
    for (unsigned attempt = 0; temporary.empty(); ++attempt) {
      const std::string hidden = hidden_name(*this, unique_part());
      if (hidden.size() >= sizeof pending_path) return write_failure("", output, ENAMETOOLONG);
      if (link_unnamed(fd, at, hidden)) {
        temporary = hidden;
        arm(*this, hidden);
      } else if (errno != EEXIST || attempt == 100) {
        return write_failure("", output, errno);
      }
    }
  }
  if (::renameat(at, temporary.c_str(), at, final.c_str()) != 0) return write_failure("", output, errno);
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
