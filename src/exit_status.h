#pragma once
// The exit statuses of braxel and braxchk, and the way a run ends on them.
// Every value is documented to users (README.md, the manual pages, the DOS
// README.TXT), and shell scripts and DOS batch files (IF ERRORLEVEL) that
// run the tools tell the failures apart by them: none may change, and a new
// kind of failure takes a value of its own.  braxchk gives its files and
// console the same ones as braxel.

#include "platform/platform.h"

namespace braxel {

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

// Prints the message that ends a run (none when `message` is null) and
// gives the status to end it with.  When the console itself has failed,
// nothing can be said and the status tells: a run that would have succeeded
// then ends with EXIT_CONSOLE_FAILED.
inline int finish_run(platform::Console& console, const char* message, int status) {
  if (message != nullptr) console.write(message);
  const bool printed = console.flush();
  return printed || status != EXIT_DONE ? status : EXIT_CONSOLE_FAILED;
}

// Points `hook` at `value` for its own lifetime: how a run lets the handler
// of running out of memory (which ends the run where it stands, and takes
// no arguments) find its console and what else it must say.
template <typename T>
class InUse {
 public:
  InUse(T*& hook, T& value) : hook_(hook) { hook_ = &value; }
  ~InUse() { hook_ = nullptr; }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;

 private:
  T*& hook_;
};

}  // namespace braxel
