#pragma once
// The command-line driver: banner, argument check, input and send.dat,
// frame writing, and the messages and exit statuses that go with them.

#include <string>
#include <vector>

#include "exit_status.h"

namespace braxel {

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
