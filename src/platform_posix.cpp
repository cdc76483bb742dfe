// POSIX side of the platform unit.  send.dat is written as an unnamed file
// in the directory of its final place (O_TMPFILE), linked in under a
// temporary name only once it is complete and on disk, then renamed over
// the old one: a run that dies at any point leaves either the old file or
// the new one, and normally nothing else.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform.h"

namespace braxel::platform {
namespace {

// Name under which unfinished output is visible, for the signal handler.
// Empty while the output has no name (or there is none).
char g_pending_name[PATH_MAX + 32];

void remove_pending_and_die(int sig) {
  if (g_pending_name[0] != '\0') unlink(g_pending_name);
  signal(sig, SIG_DFL);
  raise(sig);
}

void set_pending(const std::string& name) {
  if (name.size() >= sizeof g_pending_name) return;
  std::memcpy(g_pending_name, name.c_str(), name.size() + 1);
}

void clear_pending() { g_pending_name[0] = '\0'; }

std::string dir_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links so that the new content lands where the link
// points and the link itself stays as it is.
std::string resolve_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return path;
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : dir_of(path) + "/" + target;
  }
  return path;
}

// A name unlikely to be taken; O_EXCL and linkat's EEXIST settle the rest.
std::string temporary_name(const std::string& dir) {
  static std::uint64_t counter = 0;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                    (++counter * 0x9E3779B97F4A7C15ull);
  static constexpr char ALNUM[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = dir + "/.send.dat.";
  for (int i = 0; i < 8; ++i, x /= 36) name += ALNUM[x % 36];
  return name;
}

bool write_all(int fd, const std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

class PosixInput final : public InputFile {
 public:
  PosixInput(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  ~PosixInput() override { close(fd_); }
  PosixInput(const PosixInput&) = delete;
  PosixInput& operator=(const PosixInput&) = delete;

  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    for (;;) {
      const ssize_t r = ::read(fd_, buf, n);
      if (r >= 0 || errno != EINTR) return r;
    }
  }
  std::uint64_t length() const override { return length_; }

  // One readv() for a whole round of frames: the kernel copies each block
  // straight into its frame.
  std::ptrdiff_t read_scattered(const Span* spans, std::size_t count) override {
    iovec iov[IOV_MAX < 1024 ? IOV_MAX : 1024];
    const std::size_t n = std::min(count, std::size(iov));
    for (std::size_t i = 0; i < n; ++i) iov[i] = {spans[i].data, spans[i].size};
    for (;;) {
      const ssize_t r = ::readv(fd_, iov, static_cast<int>(n));
      if (r >= 0 || errno != EINTR) return r;
    }
  }

 private:
  int fd_;
  std::uint64_t length_;
};

class PosixOutput final : public OutputFile {
 public:
  PosixOutput(int fd, std::string target, std::string named)
      : fd_(fd), target_(std::move(target)), named_(std::move(named)) {}
  ~PosixOutput() override { discard(); }
  PosixOutput(const PosixOutput&) = delete;
  PosixOutput& operator=(const PosixOutput&) = delete;

  bool write(const std::uint8_t* buf, std::size_t n) override { return write_all(fd_, buf, n); }

  CommitStatus commit() override {
    if (fsync(fd_) != 0) return CommitStatus::close_failed;
    if (named_.empty() && !link_in()) return CommitStatus::replace_failed;
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return CommitStatus::close_failed;
    if (rename(named_.c_str(), target_.c_str()) != 0) return CommitStatus::replace_failed;
    clear_pending();
    named_.clear();
    sync_directory();
    return CommitStatus::ok;
  }

 private:
  // Gives the unnamed file a temporary name beside its final place, so that
  // rename() can swap it in atomically.
  bool link_in() {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string name = temporary_name(dir_of(target_));
      set_pending(name);
      if (linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
          linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named_ = std::move(name);
        return true;
      }
      clear_pending();
      if (errno != EEXIST) return false;
    }
    return false;
  }

  void sync_directory() {
    const int dir = open(dir_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir);  // the rename is done; a file system that cannot sync a directory loses nothing here
    close(dir);
  }

  void discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!named_.empty()) unlink(named_.c_str());
    named_.clear();
    clear_pending();
  }

  int fd_;
  std::string target_;
  std::string named_;  // empty while the file has no name
};

mode_t creation_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

void install_interrupt_cleanup() {
  struct sigaction sa {};
  sa.sa_handler = remove_pending_and_die;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

Console::Console() {
  static char buffer[1 << 16];
  setvbuf(stdout, buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof buffer);
}

std::unique_ptr<InputFile> open_input(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  const std::uint64_t length = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : LENGTH_UNKNOWN;
  // One forward pass: let the kernel read well ahead.  Only a hint.
  if (S_ISREG(st.st_mode)) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<PosixInput>(fd, length);
}

std::unique_ptr<OutputFile> create_output(const std::string& name) {
  const std::string target = resolve_links(name);
  mode_t mode = creation_mode();
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    // Only a regular file is replaced, and only one the user may write:
    // the tool must never swap a device or a directory for a file.
    if (!S_ISREG(st.st_mode) || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return nullptr;
    mode = st.st_mode & 07777;
  }
  const std::string dir = dir_of(target);
  int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  std::string named;
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No unnamed files on this file system: a named one, removed on failure.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      named = temporary_name(dir);
      set_pending(named);
      fd = open(named.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    clear_pending();
    return nullptr;
  }
  if (fchmod(fd, mode) != 0) {
    close(fd);
    if (!named.empty()) unlink(named.c_str());
    clear_pending();
    return nullptr;
  }
  return std::make_unique<PosixOutput>(fd, target, named);
}

}  // namespace braxel::platform
