/* Preloaded into braxel by the black-box tests to make the system calls on
 * regular files misbehave on cue.  Only regular files other than the
 * standard streams are touched, so a console redirected to a file and the
 * random sources of the C library are left alone.  Every fault that fires
 * is appended as one line to $BRAXEL_FAULT_LOG, so a test can tell that its
 * fault really happened.
 *
 *   BRAXEL_FAULT_READ_MAX=N     each read (or readv) gives at most N bytes
 *   BRAXEL_FAULT_READ_FAIL=K    the K-th read fails with EIO
 *   BRAXEL_FAULT_READ_EOF=K     from the K-th read on, the file seems to end
 *   BRAXEL_FAULT_WRITE_MAX=N    each write takes at most N bytes
 *   BRAXEL_FAULT_WRITE_FAIL=K   the K-th write fails with ENOSPC
 *   BRAXEL_FAULT_FSYNC_FAIL=1   fsync and fdatasync fail with EIO
 *   BRAXEL_FAULT_CLOSE_FAIL=1   closing a file that was written fails with EIO
 *   BRAXEL_FAULT_NO_TMPFILE=1   the file system seems unable to make unnamed
 *                               files (O_TMPFILE fails with EOPNOTSUPP)
 *   BRAXEL_FAULT_NAME_TAKEN=1   the first temporary name tried is taken by
 *                               another run just then (O_EXCL fails with
 *                               EEXIST over a file that really is there), and
 *                               SIGTERM arrives at that very moment
 *   BRAXEL_FAULT_CREATE_SIGNAL=1   SIGTERM arrives just as a temporary file
 *                               has been made (O_EXCL succeeded)
 *   BRAXEL_FAULT_DIRSYNC_SIGNAL=1  SIGTERM arrives as a directory is flushed
 *   BRAXEL_FAULT_DIRSYNC_FAIL=1    flushing a directory fails with EIO
 */
/* Both open and open64 are defined below; with 64-bit offsets the C
 * library's headers would turn the first into a second open64. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static long setting(const char* name) {
  const char* v = getenv(name);
  return v ? atol(v) : 0;
}

static int is_target(int fd) {
  struct stat st;
  return fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

static void note(const char* what, long k) {
  const char* path = getenv("BRAXEL_FAULT_LOG");
  if (!path) return;
  static ssize_t (*real_write)(int, const void*, size_t);
  if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  const int n = snprintf(line, sizeof line, "%s %ld\n", what, k);
  if (n > 0) real_write(fd, line, (size_t)n);
  close(fd);
}

static long reads, writes;
static unsigned char written[4096];

ssize_t read(int fd, void* buf, size_t n) {
  static ssize_t (*real)(int, void*, size_t);
  if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  if (!is_target(fd)) return real(fd, buf, n);
  const long k = ++reads;
  const long max = setting("BRAXEL_FAULT_READ_MAX");
  const long fail = setting("BRAXEL_FAULT_READ_FAIL");
  const long eof = setting("BRAXEL_FAULT_READ_EOF");
  if (fail && k == fail) {
    note("read-fail", k);
    errno = EIO;
    return -1;
  }
  if (eof && k >= eof) {
    if (k == eof) note("read-eof", k);
    return 0;
  }
  if (max > 0 && n > (size_t)max) n = (size_t)max;
  return real(fd, buf, n);
}

/* A scattered read of a target file goes through read() above on its first
 * non-empty piece: a short read is always allowed, and every read fault
 * then applies to readv() exactly as to read(). */
ssize_t readv(int fd, const struct iovec* iov, int count) {
  static ssize_t (*real)(int, const struct iovec*, int);
  if (!real) real = (ssize_t(*)(int, const struct iovec*, int))dlsym(RTLD_NEXT, "readv");
  if (!is_target(fd)) return real(fd, iov, count);
  for (int i = 0; i < count; ++i)
    if (iov[i].iov_len > 0) return read(fd, iov[i].iov_base, iov[i].iov_len);
  return 0;
}

ssize_t write(int fd, const void* buf, size_t n) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (!is_target(fd)) return real(fd, buf, n);
  if (fd < (int)sizeof written) written[fd] = 1;
  const long k = ++writes;
  const long max = setting("BRAXEL_FAULT_WRITE_MAX");
  const long fail = setting("BRAXEL_FAULT_WRITE_FAIL");
  if (fail && k == fail) {
    note("write-fail", k);
    errno = ENOSPC;
    return -1;
  }
  if (max > 0 && n > (size_t)max) n = (size_t)max;
  return real(fd, buf, n);
}

static int fail_sync(int fd) {
  if (setting("BRAXEL_FAULT_FSYNC_FAIL") && is_target(fd)) {
    note("fsync-fail", fd);
    errno = EIO;
    return 1;
  }
  return 0;
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  struct stat st;
  if (setting("BRAXEL_FAULT_DIRSYNC_SIGNAL") && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    note("dirsync-signal", fd);
    raise(SIGTERM);
  }
  if (setting("BRAXEL_FAULT_DIRSYNC_FAIL") && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    note("dirsync-fail", fd);
    errno = EIO;
    return -1;
  }
  return fail_sync(fd) ? -1 : real(fd);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return fail_sync(fd) ? -1 : real(fd);
}

int close(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  const int was_written = fd >= 0 && fd < (int)sizeof written && written[fd];
  if (was_written) written[fd] = 0;
  const int r = real(fd);
  if (r == 0 && was_written && setting("BRAXEL_FAULT_CLOSE_FAIL")) {
    note("close-fail", fd);
    errno = EIO;
    return -1;
  }
  return r;
}

static int refuse_tmpfile(int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE && setting("BRAXEL_FAULT_NO_TMPFILE")) {
    note("no-tmpfile", 0);
    errno = EOPNOTSUPP;
    return 1;
  }
  return 0;
}

/* Another run's file under the name about to be taken.  `create` makes it
 * with the real open of the hook that calls. */
static int take_name(const char* path, int flags, int (*create)(const char*)) {
  static int taken;
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  if (taken || !setting("BRAXEL_FAULT_NAME_TAKEN") || (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL) ||
      strncmp(base, ".send.dat.", 10) != 0)
    return 0;
  taken = 1;
  const int fd = create(path);
  if (fd >= 0) close(fd);
  note("name-taken", 0);
  raise(SIGTERM);
  errno = EEXIST;
  return 1;
}

static int made(const char* path, int flags, int fd) {
  if (fd >= 0 && setting("BRAXEL_FAULT_CREATE_SIGNAL") && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) &&
      strstr(path, ".send.dat.") != NULL) {
    note("create-signal", fd);
    raise(SIGTERM);
  }
  return fd;
}

// The mode argument is there only when the flags create a file.
#define TAKE_MODE(flags, mode)                                           \
  if (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE) {       \
    va_list ap;                                                          \
    va_start(ap, flags);                                                 \
    (mode) = va_arg(ap, mode_t);                                         \
    va_end(ap);                                                          \
  }

#define OPEN_HOOK(name)                                                  \
  int name(const char* path, int flags, ...) {                           \
    static int (*real)(const char*, int, ...);                           \
    if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    mode_t mode = 0;                                                     \
    TAKE_MODE(flags, mode);                                              \
    if (refuse_tmpfile(flags)) return -1;                                \
    if (take_name(path, flags, name##_other)) return -1;                 \
    return made(path, flags, real(path, flags, mode));                   \
  }

static int other_run(const char* path, const char* sym) {
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, sym);
  return real(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}
static int open_other(const char* path) { return other_run(path, "open"); }
static int open64_other(const char* path) { return other_run(path, "open64"); }

OPEN_HOOK(open)
OPEN_HOOK(open64)

#define OPENAT_HOOK(name)                                                \
  int name(int dir, const char* path, int flags, ...) {                  \
    static int (*real)(int, const char*, int, ...);                      \
    if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    mode_t mode = 0;                                                     \
    TAKE_MODE(flags, mode);                                              \
    if (refuse_tmpfile(flags)) return -1;                                \
    if (dir != AT_FDCWD && path[0] != '/') {                             \
      char full[4096];                                                   \
      char link[64];                                                     \
      snprintf(link, sizeof link, "/proc/self/fd/%d", dir);              \
      const ssize_t n = readlink(link, full, sizeof full - 256);         \
      if (n > 0) {                                                       \
        snprintf(full + n, 256, "/%s", path);                            \
        if (take_name(full, flags, open_other)) return -1;               \
      }                                                                  \
    } else if (take_name(path, flags, open_other)) {                     \
      return -1;                                                         \
    }                                                                    \
    return made(path, flags, real(dir, path, flags, mode));              \
  }

OPENAT_HOOK(openat)
OPENAT_HOOK(openat64)
