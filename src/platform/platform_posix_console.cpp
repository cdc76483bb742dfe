// POSIX side of the platform unit: the command line, the standard
// descriptors, the console and the terminal.

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace braxel::platform {

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

bool claim_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself: the ones below are open.
    // Standard input gets one that cannot be read nor opened again by name
    // (/dev/stdin), as a closed one could not: an epoll descriptor.
    const int claimed = fd == 0 ? epoll_create1(0) : open("/dev/null", O_RDONLY);
    if (claimed != fd) {
      if (claimed >= 0) close(claimed);
      return false;
    }
  }
  return true;
}

Console::Console() {
  static char buffer[1 << 16];
  setvbuf(stdout, buffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof buffer);
}

bool error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::uint64_t clock_ms() {
  timespec t{};
  if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

bool slash_question_asks_for_help() { return false; }

// The system passes the whole command line.
bool command_line_cut() { return false; }
bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

unsigned console_columns() {
  const char* env = std::getenv("COLUMNS");
  if (env != nullptr && *env != '\0') {
    char* end = nullptr;
    const unsigned long n = std::strtoul(env, &end, 10);
    if (*end == '\0' && n > 0 && n <= 10000) return static_cast<unsigned>(n);
  }
  struct winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace braxel::platform
