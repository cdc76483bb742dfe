// POSIX side of the platform unit.  How send.dat is written is decided in
// one place, decide(), from facts gathered before anything changes:
// normally as a new file in the directory of its final place, unnamed while
// it is written (O_TMPFILE), linked in under a temporary name only once it
// is complete and on disk, then renamed over the old one, so that a run that
// dies at any point leaves either the old file or the new one.  Where a new
// file cannot take the old one's place, the old file is written over in
// place, from a finished copy in a temporary file; pipes and character
// devices are written straight through.

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "platform/platform_posix_shared.h"

namespace braxel::platform {
namespace {

using posix::clear_pending;
using posix::Fd;
using posix::has_pending_name;
using posix::mark_replaced;
using posix::pending_name;
using posix::remove_pending_now;
using posix::same_file;
using posix::set_pending;
using posix::SignalsBlocked;

constexpr const char* ACCESS_ACL = "system.posix_acl_access";

// ---- names and descriptors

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

// Where the chain of symbolic links that starts at `name` ends: `path` is
// the first name in it that is not a link, and `exists` tells whether there
// is anything there.  False where a link cannot be read or the chain loops.
bool end_of_links(const std::string& name, std::string& path, bool& exists) {
  path = name;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) {
      exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(link.st_mode)) {
      exists = true;
      return true;
    }
    std::string target;
    if (!read_link(path, target)) return false;
    path = target.front() == '/' ? target : dir_of(path) + "/" + target;
  }
  errno = ELOOP;
  return false;
}

// Gives a file a temporary name in `dir`, made after `base` by
// temporary_name(): `make(name)` makes the entry, false with errno set where
// it cannot; a name another run took is tried again under another.  On
// success the name is the pending one.
template <typename Make>
bool under_temporary_name(int dir, const std::string& base, Make make) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = posix::temporary_name(base);
    const SignalsBlocked blocked;
    if (make(name.c_str())) {
      set_pending(dir, name.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// An unnamed file (O_TMPFILE) where the file system can make one, opened
// with `flags`; -1 with errno EOPNOTSUPP where it cannot.
int unnamed_file(int dir, int flags, mode_t mode) {
  const int fd = openat(dir, ".", O_TMPFILE | flags | O_CLOEXEC, mode);
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
  return fd;
}

// `n` bytes at offset `at`, whatever pieces the system takes them in.
bool pwrite_all(int fd, const std::uint8_t* buf, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, buf, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<std::size_t>(w);
    at += static_cast<std::uint64_t>(w);
  }
  return true;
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

// A file system that stores no permissions says so in one of these ways
// (FAT through FUSE: ENOSYS); there is nothing to keep there.
bool modes_unsupported(int err) { return err == ENOSYS || err == EPERM || err == EOPNOTSUPP || err == ENOTSUP; }

bool no_attributes(int err) { return err == ENODATA || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

// The directory `dir` opened to work in: readable where it may be, so that
// it can be flushed after the rename and its flags read.
Fd open_directory(const std::string& dir) {
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) fd = Fd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return fd;
}

// Flushes a directory's entries to stable storage.  A file system that cannot
// flush a directory (EINVAL), or a directory this user may not read, which
// is open for its path only (EBADF), loses nothing here; an I/O error does.
bool flush_directory(int dir) {
  return fsync(dir) == 0 || errno == EINVAL || errno == EBADF || errno == EROFS || errno == ENOTSUP ||
         errno == EOPNOTSUPP;
}

// The new version written as a file of its own in the directory of its
// final place, and put under its name by commit(): renamed over the old one,
// or, where the directory allows no rename (append-only), linked in under
// the name that nothing holds yet.
class ReplacingOutput final : public OutputFile {
 public:
  ReplacingOutput(Fd dir, std::string base) : dir_(std::move(dir)), base_(std::move(base)) {}
  ~ReplacingOutput() override { discard(); }
  ReplacingOutput(const ReplacingOutput&) = delete;
  ReplacingOutput& operator=(const ReplacingOutput&) = delete;

  // Makes the file with `mode` (less the umask, or as the directory's
  // default ACL says): an unnamed file where it can be linked in later, else,
  // where `named` allows, one under a temporary name.  Linking an unnamed
  // file in goes through /proc/self/fd; without /proc it gets a name from
  // the start.  A named one is made only where it could be removed again.
  bool start(mode_t mode, bool named) {
    fd_ = Fd(unnamed_file(dir_.get(), O_WRONLY, mode));
    struct stat st;
    if (fd_ && stat(fd_path(fd_.get()).c_str(), &st) == 0) return true;
    if (!fd_ && errno != EOPNOTSUPP) return false;
    fd_.reset();
    if (!named) {
      errno = EOPNOTSUPP;
      return false;
    }
    return under_temporary_name(dir_.get(), base_, [&](const char* name) {
      fd_ = Fd(openat(dir_.get(), name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode));
      return static_cast<bool>(fd_);
    });
  }

  // Put under its name by linking it in, not by a rename.
  void link_under_own_name() { link_only_ = true; }

  // The owner and group the directory gave the new file.
  bool ids(posix::Ids& out) const {
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return false;
    out = {st.st_uid, st.st_gid};
    return true;
  }

  // Gives the new file what the old one had: first its owner and group,
  // whose change clears the setuid and setgid bits, then its mode, then its
  // ACL, whose mask the mode's group bits are.  An ACL the directory handed
  // down that the old file did not have goes.  A file system that keeps no
  // modes or ACLs (FAT through FUSE) has none to give and none to take away.
  bool take_over(int old_fd, const struct stat& old) {
    std::vector<char> acl, handed_down;
    struct stat st;
    if (!read_acl(old_fd, acl) || !read_acl(fd_.get(), handed_down) || fstat(fd_.get(), &st) != 0) return false;
    if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) && fchown(fd_.get(), old.st_uid, old.st_gid) != 0)
      return false;
    if (acl.empty() && !handed_down.empty() && fremovexattr(fd_.get(), ACCESS_ACL) != 0) return false;
    if (fchmod(fd_.get(), static_cast<mode_t>(old.st_mode & 07777)) != 0 && !modes_unsupported(errno)) return false;
    return acl.empty() || fsetxattr(fd_.get(), ACCESS_ACL, acl.data(), acl.size(), 0) == 0;
  }

  bool write(const std::uint8_t* buf, std::size_t n) override { return write_all(fd_.get(), buf, n); }

  CommitStatus commit() override {
    if (fsync(fd_.get()) != 0) return CommitStatus::close_failed;
    if (link_only_ && !has_pending_name()) {
      if (!link_as(base_.c_str())) return CommitStatus::replace_failed;
      if (close(fd_.release()) != 0) return CommitStatus::close_failed;
      return flush_directory(dir_.get()) ? CommitStatus::ok : CommitStatus::close_failed;
    }
    if (!has_pending_name() && !link_in()) return CommitStatus::replace_failed;
    if (close(fd_.release()) != 0) return CommitStatus::close_failed;
    {
      const SignalsBlocked blocked;
      if (renameat(dir_.get(), pending_name(), dir_.get(), base_.c_str()) != 0) return CommitStatus::replace_failed;
      clear_pending();
      mark_replaced();
    }
    return flush_directory(dir_.get()) ? CommitStatus::ok : CommitStatus::close_failed;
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

  // Links the unnamed file in as `name`; the name is taken in the same step
  // (EEXIST where something holds it meanwhile).
  bool link_as(const char* name) {
    const SignalsBlocked blocked;
    if (linkat(AT_FDCWD, fd_path(fd_.get()).c_str(), dir_.get(), name, AT_SYMLINK_FOLLOW) != 0) return false;
    mark_replaced();
    return true;
  }

  // Gives the unnamed file a temporary name beside its final place, so that
  // rename() can swap it in atomically.
  bool link_in() {
    const std::string proc = fd_path(fd_.get());
    return under_temporary_name(dir_.get(), base_, [&](const char* name) {
      return linkat(AT_FDCWD, proc.c_str(), dir_.get(), name, AT_SYMLINK_FOLLOW) == 0;
    });
  }

  void discard() {
    fd_.reset();
    if (has_pending_name()) remove_pending_now();
  }

  Fd dir_;
  std::string base_;
  Fd fd_;
  bool link_only_ = false;
};

// A temporary file in $TMPDIR (else /tmp) that no other program can find:
// unnamed where the file system can, else given a name (after `base`) that
// is removed at once.  Invalid where none can be made there.
Fd scratch_file(const std::string& base) {
  const char* tmpdir = std::getenv("TMPDIR");
  Fd dir(open(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Fd();
  Fd fd(unnamed_file(dir.get(), O_RDWR, 0600));
  if (fd || errno != EOPNOTSUPP) return fd;
  if (!under_temporary_name(dir.get(), base, [&](const char* name) {
        fd = Fd(openat(dir.get(), name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
        return static_cast<bool>(fd);
      }))
    return Fd();
  remove_pending_now();
  return fd;
}

// The old send.dat written over in place.  The frames go first to a
// temporary file; only once the run has succeeded, its console included,
// does commit() reserve the space on send.dat and copy them over, so that
// the old content is lost only if the run is killed outright or the device
// fails during that copy.  send.dat is locked (flock) for the whole run, and
// a second run writing it in place waits for the first.
class InPlaceOutput final : public OutputFile {
 public:
  InPlaceOutput(Fd file, Fd scratch) : file_(std::move(file)), scratch_(std::move(scratch)), buffer_(1 << 16) {}

  // Waits for any other run writing this send.dat in place.
  bool lock() {
    while (flock(file_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  bool write(const std::uint8_t* buf, std::size_t n) override {
    if (!write_all(scratch_.get(), buf, n)) return false;
    written_ += n;
    return true;
  }

  CommitStatus commit() override {
    if (!reserve()) return CommitStatus::replace_failed;
    {
      // Ctrl-C and the like wait until the copy is whole.
      const SignalsBlocked blocked;
      if (!copy_over() || ftruncate(file_.get(), static_cast<off_t>(written_)) != 0)
        return CommitStatus::replace_failed;
      mark_replaced();
    }
    if (fsync(file_.get()) != 0) return CommitStatus::close_failed;
    return close(file_.release()) == 0 ? CommitStatus::ok : CommitStatus::close_failed;
  }

 private:
  // Room for the new content on send.dat's file system, taken before its
  // first byte is written over; without fallocate, the free space counted.
  bool reserve() {
    const auto size = static_cast<off_t>(written_);
    if (size == 0 || fallocate(file_.get(), FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    struct stat st;
    struct statvfs fs;
    if (fstat(file_.get(), &st) != 0 || fstatvfs(file_.get(), &fs) != 0) return false;
    const std::uint64_t allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
    return written_ <= allocated || written_ - allocated <= static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  }

  bool copy_over() {
    for (std::uint64_t at = 0; at < written_;) {
      const ssize_t got = pread(scratch_.get(), buffer_.data(), buffer_.size(), static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      if (!pwrite_all(file_.get(), buffer_.data(), static_cast<std::size_t>(got), at)) return false;
      at += static_cast<std::uint64_t>(got);
    }
    return true;
  }


  Fd file_;
  Fd scratch_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;
};

// A pipe or character device written straight through.
class StreamOutput final : public OutputFile {
 public:
  explicit StreamOutput(Fd fd) : fd_(std::move(fd)) {}

  // With SIGPIPE blocked: a reader that left shows as a failed write
  // (EPIPE), and the SIGPIPE it raised is taken away before it could end the
  // run without a word.
  bool write(const std::uint8_t* buf, std::size_t n) override {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const SignalsBlocked blocked(pipe);
    sigset_t pending;
    const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    if (write_all(fd_.get(), buf, n)) return true;
    if (errno == EPIPE && !was_pending) {
      const struct timespec none {};
      sigtimedwait(&pipe, nullptr, &none);
      errno = EPIPE;
    }
    return false;
  }

  CommitStatus commit() override { return close(fd_.release()) == 0 ? CommitStatus::ok : CommitStatus::close_failed; }

 private:
  Fd fd_;
};

// ---- the facts

using posix::Answer;
using posix::Kind;
using posix::Plan;

// send.dat's place: the facts gathered there, and what a plan is carried
// out with.
struct Place {
  explicit Place(const std::string& n) : name(n) {}

  std::string name;
  posix::Facts facts;
  struct stat st {};  // what the name leads to
  Fd writer;          // the same file opened for writing
  Fd dir;             // the directory it is named in, at the end of any links
  std::string base;
  struct stat dir_st {};
  std::unique_ptr<ReplacingOutput> fresh;  // the new file tried there
};

Answer answer(bool yes) { return yes ? Answer::yes : Answer::no; }

// Opens the file found again, now to write it, as a plain `cat > send.dat`
// would: with O_CREAT, so that the kernel refuses what it refuses there
// (fs.protected_regular and fs.protected_fifos: a file or FIFO another user
// left in a sticky world-writable directory).  Checked to be the same file.
Fd open_for_writing(const Place& p) {
  Fd fd(open(p.name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
  struct stat now;
  if (fd && (fstat(fd.get(), &now) != 0 || !same_file(now, p.st))) fd.reset();
  return fd;
}

// Finds the directory the name stands in at the end of its links, by a walk
// of our own (it needs no /proc): one that names the file found where
// `exists`, or where nothing is yet.
bool locate(Place& p, bool exists) {
  std::string path;
  bool there = !exists;
  if (!end_of_links(p.name, path, there) || there != exists) return false;
  p.dir = open_directory(dir_of(path));
  p.base = base_of(path);
  if (!p.dir || fstat(p.dir.get(), &p.dir_st) != 0) return false;
  if (!exists) return true;
  struct stat entry;
  return fstatat(p.dir.get(), p.base.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && same_file(entry, p.st);
}

// Told by the mount, not by st_dev, which differs between a file and its
// directory on overlayfs with layers on different file systems.  For a file
// named in its directory, "its mount differs from the directory's"
// (STATX_MNT_ID) and "it is the root of its mount" (STATX_ATTR_MOUNT_ROOT)
// are the same question, and every kernel that knows one knows the other
// (5.8): only the second is asked.  Older kernels have st_dev.
Answer mount_point(int found, const Place& p) {
  struct statx x {};
  if (statx(found, "", AT_EMPTY_PATH, STATX_MNT_ID, &x) != 0) {
    if (errno != ENOSYS) return Answer::unknown;
    return answer(p.st.st_dev != p.dir_st.st_dev);
  }
  if (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return answer((x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0);
  return answer(p.st.st_dev != p.dir_st.st_dev);
}

// Read where the directory could be opened for reading, else asked of
// statx, which needs no read permission.  File systems without such flags
// say so in one of several ways.
Answer append_only(int dir) {
  int flags = 0;
  if (ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0) return answer((flags & FS_APPEND_FL) != 0);
  if (errno == ENOTTY || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)
    return Answer::no;
  if (errno != EBADF) return Answer::unknown;
  struct statx x {};
  if (statx(dir, "", AT_EMPTY_PATH, 0, &x) != 0) return Answer::unknown;
  return answer((x.stx_attributes_mask & x.stx_attributes & STATX_ATTR_APPEND) != 0);
}

// Whether this process has `cap` in effect (in its user namespace).
Answer capability(int cap) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return Answer::unknown;
  return answer((data[cap / 32].effective & (1u << (cap % 32))) != 0);
}

bool in_group(gid_t gid) {
  if (gid == getegid()) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The one question that cannot be asked without acting: whether the
// directory takes a new file from this user, and whose it then is.  The
// file made to find out is the one a replacement is written to; unnamed
// while it is written, it leaves nothing behind otherwise.  Never under a
// temporary name in an append-only directory, which could not remove it.
void try_new_file(Place& p) {
  posix::Facts& f = p.facts;
  Fd dir(fcntl(p.dir.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir) {
    f.takes_new_file = Answer::unknown;
    return;
  }
  auto fresh = std::make_unique<ReplacingOutput>(std::move(dir), p.base);
  if (fresh->start(0600, f.append_only == Answer::no) && fresh->ids(f.fresh)) {
    f.takes_new_file = Answer::yes;
    p.fresh = std::move(fresh);
    return;
  }
  // Refused for want of permission, or immutable, or read-only; anything
  // else (a full disk, no inode left) is no reason to write over in place.
  f.takes_new_file = errno == EACCES || errno == EPERM || errno == EROFS ? Answer::no : Answer::unknown;
}

// Everything decide() looks at, before anything is changed but the file
// tried by try_new_file().
void gather(Place& p) {
  posix::Facts& f = p.facts;
  // The kernel follows any link, with its own protections (protected
  // symlinks, loops); O_PATH opens a FIFO or a device without side effects.
  Fd found(open(p.name.c_str(), O_PATH | O_CLOEXEC));
  if (found && fstat(found.get(), &p.st) != 0) found.reset();
  if (!found) {
    if (errno != ENOENT) {
      f.kind = Kind::unreachable;
      return;
    }
    f.kind = Kind::nothing;
    f.located = locate(p, false);
    if (f.located) f.append_only = append_only(p.dir.get());
    return;
  }
  if (S_ISREG(p.st.st_mode)) {
    f.kind = Kind::regular;
  } else if (S_ISFIFO(p.st.st_mode) || S_ISCHR(p.st.st_mode)) {
    f.kind = Kind::stream;
  } else {
    f.kind = Kind::other;
    return;
  }
  // A device may well be the console too: /dev/null, a terminal.
  struct stat out;
  f.console = !S_ISCHR(p.st.st_mode) && fstat(STDOUT_FILENO, &out) == 0 && same_file(out, p.st);
  p.writer = open_for_writing(p);
  f.writable = static_cast<bool>(p.writer);
  if (f.kind != Kind::regular) return;
  f.located = locate(p, true);
  if (!f.located) return;
  f.mount_point = mount_point(found.get(), p);
  f.append_only = append_only(p.dir.get());
  f.sticky = (p.dir_st.st_mode & S_ISVTX) != 0;
  f.directory_owner = p.dir_st.st_uid;
  f.file = {p.st.st_uid, p.st.st_gid};
  f.me = geteuid();
  f.in_file_group = in_group(p.st.st_gid);
  f.cap_chown = capability(CAP_CHOWN);
  f.cap_fowner = capability(CAP_FOWNER);
  try_new_file(p);
}

// ---- carrying the plan out

// A new file under the name that leads to none yet: the name itself, or
// the end of its chain of links.  The kernel has just walked that chain and
// found it leads nowhere, with its own rules on which links this user may
// follow (protected symlinks): a link it refused never gets here.  The new
// file gets what `cat > send.dat` would give it: mode 0666 less the umask,
// or as the directory's default ACL says.
std::unique_ptr<OutputFile> create_new(Place& p, bool named) {
  auto out = std::make_unique<ReplacingOutput>(std::move(p.dir), p.base);
  if (!out->start(0666, named)) return nullptr;
  if (!named) out->link_under_own_name();
  return out;
}

std::unique_ptr<OutputFile> replace(Place& p) {
  if (!p.fresh->take_over(p.writer.get(), p.st)) return nullptr;
  return std::move(p.fresh);
}

// The frames go first to a temporary file: where none can be made, the run
// is refused rather than written over with nothing to fall back on.
std::unique_ptr<OutputFile> in_place(Place& p) {
  p.fresh.reset();
  Fd scratch = scratch_file(p.base);
  if (!scratch) return nullptr;
  auto out = std::make_unique<InPlaceOutput>(std::move(p.writer), std::move(scratch));
  if (!out->lock()) return nullptr;
  return out;
}

}  // namespace

// The input may be send.dat itself, whatever the plan: a replacement is a
// file of its own, and writing over in place waits until the input has been
// read to its end.  Windows needs the input; this platform does not.
std::unique_ptr<OutputFile> create_output(const std::string& name, const InputFile*) {
  Place p(name);
  gather(p);
  switch (posix::decide(p.facts).plan) {
    case Plan::create: return create_new(p, true);
    case Plan::create_unnamed: return create_new(p, false);
    case Plan::replace: return replace(p);
    case Plan::in_place: return in_place(p);
    case Plan::stream: return std::make_unique<StreamOutput>(std::move(p.writer));
    case Plan::refuse: break;
  }
  return nullptr;
}

namespace {

class PosixScratch final : public ScratchFile {
 public:
  explicit PosixScratch(Fd fd) : fd_(std::move(fd)) {}
  bool write_at(std::uint64_t offset, const void* data, std::size_t n) override {
    return pwrite_all(fd_.get(), static_cast<const std::uint8_t*>(data), n, offset);
  }
  bool read_at(std::uint64_t offset, void* out, std::size_t n) override {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      const ssize_t r = ::pread(fd_.get(), p, n, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r, offset += static_cast<std::uint64_t>(r), n -= static_cast<std::size_t>(r);
    }
    return true;
  }

 private:
  Fd fd_;
};

}  // namespace

// The same kind of file the in-place output keeps its frames in: nothing
// for an interrupt to leave behind.
std::unique_ptr<ScratchFile> create_scratch() {
  Fd fd = scratch_file("braxchk");
  if (!fd) return nullptr;
  return std::make_unique<PosixScratch>(std::move(fd));
}
}  // namespace braxel::platform
