// POSIX side of the platform unit.  send.dat is normally written as an
// unnamed file in the directory of its final place (O_TMPFILE), linked in
// under a temporary name only once it is complete and on disk, then renamed
// over the old one: a run that dies at any point leaves either the old file
// or the new one.  Where a new file could not stand in for the old one (it
// would lose the owner, the ACL or a mount, or the directory refuses it), the
// old file is written over, as any plain tool would; pipes and character
// devices are simply written to.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace braxel::platform {
namespace {

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The file systems whose files report a size that is not their content's.
constexpr long PROC_SUPER_MAGIC = 0x9fa0;
constexpr long SYSFS_MAGIC = 0x62656572;

constexpr const char* ACCESS_ACL = "system.posix_acl_access";

// Unfinished output visible under a name, for the signal handler: the
// directory it is in and the name there.  Changed only with the handled
// signals blocked, so the handler never sees half a name, nor one that
// belongs to a file this run did not create.
int g_pending_dir = AT_FDCWD;
char g_pending_name[NAME_MAX + 1];
// Set once the new send.dat is in place: from then on the run has done its
// work, and a signal must not make it look as if it had failed.
volatile sig_atomic_t g_replaced = 0;

void remove_pending() {
  if (g_pending_name[0] != '\0') unlinkat(g_pending_dir, g_pending_name, 0);
}

void remove_pending_and_die(int sig) {
  if (g_replaced) return;
  remove_pending();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Holds back the handled signals while alive; a signal that came meanwhile
// is delivered when it ends.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : HANDLED_SIGNALS) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() {
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Both with the handled signals held.
void set_pending(int dir, const char* name) {
  g_pending_dir = dir;
  std::snprintf(g_pending_name, sizeof g_pending_name, "%s", name);
}

void clear_pending() {
  g_pending_name[0] = '\0';
  g_pending_dir = AT_FDCWD;
}

std::string dir_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The target of the link `path`; false if it is none or is empty.
bool read_link(const std::string& path, std::string& target) {
  target.assign(PATH_MAX, '\0');
  const ssize_t n = readlink(path.c_str(), target.data(), target.size());
  if (n <= 0) return false;
  target.resize(static_cast<std::size_t>(n));
  return true;
}

// A descriptor closed when it goes out of scope unless released.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) {
      const int saved = errno;
      close(fd_);
      errno = saved;
    }
    fd_ = -1;
  }

 private:
  int fd_;
};

// A name unlikely to be taken; O_EXCL and linkat's EEXIST settle the rest.
void temporary_name(char (&name)[NAME_MAX + 1]) {
  static std::uint64_t counter = 0;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                    (++counter * 0x9E3779B97F4A7C15ull);
  static constexpr char ALNUM[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char tail[9];
  for (int i = 0; i < 8; ++i, x /= 36) tail[i] = ALNUM[x % 36];
  tail[8] = '\0';
  std::snprintf(name, sizeof name, ".send.dat.%s", tail);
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

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file system that stores no permissions says so in one of these ways
// (FAT through FUSE: ENOSYS); there is nothing to keep there.
bool modes_unsupported(int err) { return err == ENOSYS || err == EPERM || err == EOPNOTSUPP || err == ENOTSUP; }

bool no_attributes(int err) { return err == ENODATA || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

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

  bool is(const struct stat& st) const {
    struct stat own;
    return fstat(fd_, &own) == 0 && same_file(own, st);
  }

 private:
  int fd_;
  std::uint64_t length_;
};

// The new version written aside in the directory of the old one, and renamed
// over it by commit().
class ReplacingOutput final : public OutputFile {
 public:
  ReplacingOutput(Fd dir, std::string base) : dir_(std::move(dir)), base_(std::move(base)) {}
  ~ReplacingOutput() override { discard(); }
  ReplacingOutput(const ReplacingOutput&) = delete;
  ReplacingOutput& operator=(const ReplacingOutput&) = delete;

  // Makes the file aside: unnamed where the file system can, else under a
  // temporary name.
  bool start() {
    fd_ = Fd(openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd_) return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
      temporary_name(named_);
      const SignalsHeld held;
      fd_ = Fd(openat(dir_.get(), named_, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
      if (fd_) {
        set_pending(dir_.get(), named_);
        return true;
      }
      named_[0] = '\0';
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // Gives the new file what the old one had.  False where that cannot be
  // done: the new file would then give someone other access than the old.
  bool take_over(int old_fd, const struct stat& old) {
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return false;
    if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) && fchown(fd_.get(), old.st_uid, old.st_gid) != 0)
      return false;
    std::vector<char> acl;
    if (!read_acl(old_fd, acl)) return false;
    // An ACL the directory handed down that the old file did not have goes.
    if (acl.empty() && fremovexattr(fd_.get(), ACCESS_ACL) != 0 && !no_attributes(errno)) return false;
    if (!set_mode(static_cast<mode_t>(old.st_mode & 07777))) return false;
    // After the mode, whose group bits are the ACL's mask where there is one.
    return acl.empty() || fsetxattr(fd_.get(), ACCESS_ACL, acl.data(), acl.size(), 0) == 0;
  }

  bool set_mode(mode_t mode) { return fchmod(fd_.get(), mode) == 0 || modes_unsupported(errno); }

  bool write(const std::uint8_t* buf, std::size_t n) override { return write_all(fd_.get(), buf, n); }

  CommitStatus commit() override {
    if (fsync(fd_.get()) != 0) return CommitStatus::close_failed;
    if (named_[0] == '\0' && !link_in()) return CommitStatus::replace_failed;
    if (close(fd_.release()) != 0) return CommitStatus::close_failed;
    {
      const SignalsHeld held;
      if (renameat(dir_.get(), named_, dir_.get(), base_.c_str()) != 0) return CommitStatus::replace_failed;
      clear_pending();
      named_[0] = '\0';
      g_replaced = 1;
    }
    // The rename is done; a file system that cannot sync a directory loses
    // nothing here.
    fsync(dir_.get());
    return CommitStatus::ok;
  }

 private:
  static bool read_acl(int fd, std::vector<char>& acl) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const ssize_t size = fgetxattr(fd, ACCESS_ACL, nullptr, 0);
      if (size < 0) return no_attributes(errno);
      acl.resize(static_cast<std::size_t>(size));
      const ssize_t got = fgetxattr(fd, ACCESS_ACL, acl.data(), acl.size());
      if (got >= 0) {
        acl.resize(static_cast<std::size_t>(got));
        return true;
      }
      if (errno != ERANGE) return false;
    }
    return false;
  }

  // Gives the unnamed file a temporary name beside its final place, so that
  // rename() can swap it in atomically.
  bool link_in() {
    const std::string proc = fd_path(fd_.get());
    for (int attempt = 0; attempt < 16; ++attempt) {
      temporary_name(named_);
      const SignalsHeld held;
      if (linkat(fd_.get(), "", dir_.get(), named_, AT_EMPTY_PATH) == 0 ||
          linkat(AT_FDCWD, proc.c_str(), dir_.get(), named_, AT_SYMLINK_FOLLOW) == 0) {
        set_pending(dir_.get(), named_);
        return true;
      }
      named_[0] = '\0';
      if (errno != EEXIST) return false;
    }
    return false;
  }

  void discard() {
    fd_.reset();
    if (named_[0] == '\0') return;
    const SignalsHeld held;
    unlinkat(dir_.get(), named_, 0);
    named_[0] = '\0';
    clear_pending();
  }

  Fd dir_;
  std::string base_;
  Fd fd_;
  char named_[NAME_MAX + 1] = "";  // empty while the file has no name
};

// Writes straight into the file as it is: a pipe, a device, or an old
// send.dat written over.
class DirectOutput final : public OutputFile {
 public:
  DirectOutput(Fd fd, bool regular) : fd_(std::move(fd)), regular_(regular) {}

  // The one step that loses the old content, taken once all else is ready.
  bool empty_file() { return ftruncate(fd_.get(), 0) == 0; }

  bool write(const std::uint8_t* buf, std::size_t n) override {
    if (!write_all(fd_.get(), buf, n)) return false;
    written_ += n;
    return true;
  }

  CommitStatus commit() override {
    // Cut to what this run wrote, should anyone have written past it.
    if (regular_ && (ftruncate(fd_.get(), static_cast<off_t>(written_)) != 0 || fsync(fd_.get()) != 0))
      return CommitStatus::close_failed;
    return close(fd_.release()) == 0 ? CommitStatus::ok : CommitStatus::close_failed;
  }

 private:
  Fd fd_;
  bool regular_;
  std::uint64_t written_ = 0;
};

mode_t creation_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// Opens `dir` to work in: readable where it may be, so that it can be
// flushed after the rename.
Fd open_directory(const std::string& dir) {
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) fd = Fd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return fd;
}

// Where a name that leads to no file yet gets its new one: itself, or the end
// of its chain of links.  The kernel has just walked that chain and found it
// leads nowhere, with its own rules on which links this user may follow
// (protected symlinks): a link it refused never gets here.
bool creation_place(const std::string& name, std::string& dir, std::string& base) {
  std::string path = name;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) {
      if (errno != ENOENT) return false;
      dir = dir_of(path);
      base = base_of(path);
      return true;
    }
    if (!S_ISLNK(link.st_mode)) return false;  // there is something there after all
    std::string target;
    if (!read_link(path, target)) return false;
    path = target.front() == '/' ? target : dir_of(path) + "/" + target;
  }
  errno = ELOOP;
  return false;
}

std::unique_ptr<OutputFile> create_new(const std::string& name) {
  std::string dir, base;
  if (!creation_place(name, dir, base)) return nullptr;
  Fd dir_fd = open_directory(dir);
  if (!dir_fd) return nullptr;
  auto out = std::make_unique<ReplacingOutput>(std::move(dir_fd), std::move(base));
  if (!out->start() || !out->set_mode(creation_mode())) return nullptr;
  return out;
}

// The directory in which the file open as `found` can be replaced under its
// own name, when it can be: nothing where it is a mount point, where the
// sticky bit keeps this user from replacing it, or where its place cannot be
// told for sure.
Fd replaceable_place(int found, const std::string& name, const struct stat& st, std::string& base) {
  std::string path = name;
  struct stat link;
  if (lstat(name.c_str(), &link) != 0) return Fd();
  if (S_ISLNK(link.st_mode)) {
    // Where the kernel's own walk ended, not a walk of ours.
    if (!read_link(fd_path(found), path) || path.front() != '/') return Fd();
  }
  Fd dir = open_directory(dir_of(path));
  base = base_of(path);
  struct stat there, dir_st;
  if (!dir || fstatat(dir.get(), base.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(there, st) ||
      fstat(dir.get(), &dir_st) != 0 || dir_st.st_dev != st.st_dev)
    return Fd();
  // A file mounted on its own (bind-mounted into a container) cannot be
  // renamed over, and from the same file system it has the same st_dev.
  struct statx file_x {}, dir_x {};
  if (statx(found, "", AT_EMPTY_PATH, STATX_MNT_ID, &file_x) == 0) {
    if (file_x.stx_attributes_mask & file_x.stx_attributes & STATX_ATTR_MOUNT_ROOT) return Fd();
    if (statx(dir.get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &dir_x) == 0 && (file_x.stx_mask & dir_x.stx_mask & STATX_MNT_ID) &&
        file_x.stx_mnt_id != dir_x.stx_mnt_id)
      return Fd();
  }
  if ((dir_st.st_mode & S_ISVTX) && geteuid() != 0 && st.st_uid != geteuid() && dir_st.st_uid != geteuid())
    return Fd();
  return dir;
}

// Opens the file `found` stands for again, now to write it.
Fd reopen_for_writing(int found, const std::string& name, const struct stat& st) {
  Fd fd(open(fd_path(found).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd && errno == ENOENT) {
    // No /proc: by name, then checked to be the same file.
    fd = Fd(open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    struct stat now;
    if (fd && (fstat(fd.get(), &now) != 0 || !same_file(now, st))) fd.reset();
  }
  return fd;
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

bool claim_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself: the ones below are open.
    const int null = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (null != fd) {
      if (null >= 0) close(null);
      return false;
    }
  }
  return true;
}

void abandon_run(int status) {
  const SignalsHeld held;
  if (!g_replaced) remove_pending();
  _exit(status);
}

void install_interrupt_cleanup() {
  struct sigaction sa {};
  sa.sa_handler = remove_pending_and_die;
  sigemptyset(&sa.sa_mask);
  for (const int sig : HANDLED_SIGNALS) {
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
  // Past a file size limit a write then fails (EFBIG) and is reported like
  // any failed write, instead of the process being killed without a word.
  signal(SIGXFSZ, SIG_IGN);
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
  std::uint64_t length = LENGTH_UNKNOWN;
  if (S_ISREG(st.st_mode)) {
    // proc and sysfs report sizes (0, 4096) that are not their files'
    // content, and other virtual files report 0: those are read to their
    // end.  An empty file read to its end still gives its one empty frame.
    struct statfs fs;
    const bool virtual_fs = fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
    if (!virtual_fs && st.st_size > 0) length = static_cast<std::uint64_t>(st.st_size);
    // One forward pass: let the kernel read well ahead.  Only a hint.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return std::make_unique<PosixInput>(fd, length);
}

bool name_exists(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

bool slash_question_asks_for_help() { return false; }

std::unique_ptr<OutputFile> create_output(const std::string& name, const InputFile* input) {
  // The kernel follows any link, with its own protections (protected
  // symlinks, loops); O_PATH opens a FIFO or a device without side effects.
  Fd found(open(name.c_str(), O_PATH | O_CLOEXEC));
  if (!found) return errno == ENOENT ? create_new(name) : nullptr;
  struct stat st;
  if (fstat(found.get(), &st) != 0) return nullptr;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    // Nothing to replace and nothing that could be: write straight through.
    Fd fd = reopen_for_writing(found.get(), name, st);
    if (!fd) return nullptr;
    return std::make_unique<DirectOutput>(std::move(fd), false);
  }
  // Only a regular file is replaced, and only one the user may write: the
  // tool must never swap a device or a directory for a file.
  if (!S_ISREG(st.st_mode)) return nullptr;
  Fd old = reopen_for_writing(found.get(), name, st);
  if (!old) return nullptr;

  std::string base;
  Fd dir = replaceable_place(found.get(), name, st, base);
  if (dir) {
    auto out = std::make_unique<ReplacingOutput>(std::move(dir), std::move(base));
    if (out->start()) {
      if (out->take_over(old.get(), st)) return out;
    } else if (errno != EACCES && errno != EPERM) {
      // A full disk or the like: writing over would lose the old content
      // for nothing.
      return nullptr;
    }
  }
  // Written over: decided here, before any frame, and never where the old
  // content is still to be read.
  const auto* own = dynamic_cast<const PosixInput*>(input);
  if (own != nullptr && own->is(st)) return nullptr;
  auto out = std::make_unique<DirectOutput>(std::move(old), true);
  if (!out->empty_file()) return nullptr;
  return out;
}

}  // namespace braxel::platform
