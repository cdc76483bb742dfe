#pragma once
// The command-line driver: banner, argument check, input and send.dat,
// frame writing, and the messages and exit statuses that go with them.

#include <string>
#include <vector>

namespace braxel {

// Exit statuses.  Every value is documented to users (README.md, the manual
// page, the DOS README.TXT), and shell scripts and DOS batch files
// (IF ERRORLEVEL) that run the tool tell the failures apart by them: none may
// change, and a new kind of failure takes a value of its own.
enum ExitStatus : int {
  EXIT_DONE = 0,
  EXIT_NOT_FOUND = 20,
  EXIT_USAGE = 35,
  EXIT_CREATE_FAILED = 40,
  EXIT_WRITE_FAILED = 41,
  EXIT_READ_FAILED = 42,
  EXIT_INPUT_SHORT = 43,
  EXIT_CONSOLE_FAILED = 44,
  EXIT_REPLACE_FAILED = 45,
  EXIT_NO_MEMORY = 46,
  EXIT_OLD_PROCESSOR = 47,  // MS-DOS on a processor older than the 386
  EXIT_CLOSE_FAILED = 255,
};

inline constexpr const char* OUTPUT_NAME = "send.dat";

// Runs the tool with `args` (program name first) and returns its exit status.
int run(const std::vector<std::string>& args);

// For std::set_new_handler, set before anything else allocates: a run whose
// memory runs out anywhere ends there with EXIT_NO_MEMORY and its message,
// the unfinished output removed, rather than by an exception that the
// runtime may have no memory left to throw (or, built without exceptions,
// cannot throw at all).
[[noreturn]] void out_of_memory();

}  // namespace braxel
