#pragma once
// What the files of the POSIX platform unit share: descriptors closed by
// scope, the signals blocked while a temporary name changes, and the one
// record of that name, which the signal handler removes
// (platform_posix_signals.cpp keeps it; platform_posix_output.cpp names and
// renames the files under it).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace braxel::platform::posix {

// ---- signals (platform_posix_signals.cpp)

// The signals whose default action ends the process, once the interrupt
// clean-up is installed; blocked while a temporary name changes.
const sigset_t& handled_signals();

// Blocks `set` (the handled signals unless told) while alive; a signal that
// came meanwhile is delivered when it ends.
class SignalsBlocked {
 public:
  explicit SignalsBlocked(const sigset_t& set = handled_signals()) { sigprocmask(SIG_BLOCK, &set, &old_); }
  ~SignalsBlocked() {
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// The temporary file visible under a name, for the signal handler: the
// directory it is in and the name there.  Set and cleared only with the
// handled signals blocked.
void set_pending(int dir, const char* name);
void clear_pending();
bool has_pending_name();
// The pending name itself, for the rename that puts the file in place.
const char* pending_name();
// Removes the temporary file under its name, if there is one.
void remove_pending_now();
// Once the new send.dat is in place: the run has done its work, and a
// signal must not make it look as if it had failed.
void mark_replaced();
// Inputs read now are at their end (stop_reading_on_interrupt()).
bool reads_end();

// ---- descriptors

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

inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace braxel::platform::posix
