// POSIX side of the platform unit: signals.  An interrupted run removes its
// temporary file before it ends with the signal's usual status, and the
// first interrupt may instead only stop the reading.

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/platform_posix_shared.h"

namespace braxel::platform {
namespace posix {
namespace {

// The signals whose default action ends the process, once the interrupt
// clean-up is installed; blocked while a temporary name changes.
sigset_t g_handled;

// A temporary file visible under a name, for the signal handler: the
// directory it is in and the name there.  The one record of that name: the
// new file and the temporary file in $TMPDIR both keep theirs here.  Changed
// only with the handled signals blocked, so the handler never sees half a
// name, nor one that belongs to a file this run did not create.
int g_pending_dir = AT_FDCWD;
char g_pending_name[NAME_MAX + 1];
// Set once the new send.dat is in place: from then on the run has done its
// work, and a signal must not make it look as if it had failed.
volatile sig_atomic_t g_replaced = 0;
// stop_reading_on_interrupt(): whether the first SIGINT or SIGTERM only
// stops the reading, and whether one has.
volatile sig_atomic_t g_stop_armed = 0;
volatile sig_atomic_t g_stopped = 0;

// A default that does not end the process, or a signal that cannot be caught.
bool ends_process(int sig) {
  switch (sig) {
    case SIGKILL: case SIGSTOP: case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:
    case SIGTSTP: case SIGTTIN: case SIGTTOU:
    case SIGXFSZ:  // ignored instead: see install_interrupt_cleanup()
      return false;
    default:
      return true;
  }
}

// Raised by the faulting instruction itself: returning from the handler
// would only raise it again.
bool is_fault(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP || sig == SIGSYS;
}

void remove_pending() {
  if (g_pending_name[0] != '\0') unlinkat(g_pending_dir, g_pending_name, 0);
}

void remove_pending_and_die(int sig) {
  // The handler is installed without SA_RESTART: a read waiting on a pipe
  // returns EINTR, and FileInput then finds the reading stopped.
  if ((sig == SIGINT || sig == SIGTERM) && g_stop_armed && !g_stopped) {
    g_stopped = 1;
    return;
  }
  if (g_replaced) {
    if (is_fault(sig)) signal(sig, SIG_DFL);
    return;
  }
  remove_pending();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

const sigset_t& handled_signals() { return g_handled; }

bool reads_end() { return g_stop_armed && g_stopped; }

// Both with the handled signals blocked.
void set_pending(int dir, const char* name) {
  g_pending_dir = dir;
  std::snprintf(g_pending_name, sizeof g_pending_name, "%s", name);
}

void clear_pending() {
  g_pending_name[0] = '\0';
  g_pending_dir = AT_FDCWD;
}

bool has_pending_name() { return g_pending_name[0] != '\0'; }

const char* pending_name() { return g_pending_name; }

void remove_pending_now() {
  const SignalsBlocked blocked;
  remove_pending();
  clear_pending();
}

void mark_replaced() { g_replaced = 1; }

}  // namespace posix

void abandon_run(int status) {
  const posix::SignalsBlocked blocked;
  if (!posix::g_replaced) posix::remove_pending();
  _exit(status);
}

void install_interrupt_cleanup() {
  struct sigaction sa {};
  sa.sa_handler = posix::remove_pending_and_die;
  sigemptyset(&sa.sa_mask);
  sigemptyset(&posix::g_handled);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!posix::ends_process(sig)) continue;
    // A signal the caller chose to ignore (nohup, a background job) stays
    // ignored, and one a runtime already handles (a sanitizer's) stays its.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    if (sigaction(sig, &sa, nullptr) == 0) sigaddset(&posix::g_handled, sig);
  }
  // Past a file size limit a write then fails (EFBIG) and is reported like
  // any failed write, instead of the process being killed without a word.
  signal(SIGXFSZ, SIG_IGN);
}

void stop_reading_on_interrupt(bool on) { posix::g_stop_armed = on ? 1 : 0; }

bool reading_stopped() { return posix::g_stopped != 0; }

}  // namespace braxel::platform
