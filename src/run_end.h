#pragma once
// How a run ends: its last message on the console, and the status
// (exit_status.h) it ends with.

#include "exit_status.h"
#include "platform/platform.h"

namespace braxel {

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
