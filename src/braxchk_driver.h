#pragma once
// braxchk's command-line driver: checks captures of the line (or a
// send.dat) for braxel's frames, says which blocks came through, and
// rebuilds the sent file from them.  Its files and console go through the
// same platform units as braxel's, and it ends on the same exit statuses
// for them, plus its own for what the check found (check/checker.h).

#include <string>
#include <vector>

#include "exit_status.h"

namespace braxel::check {

// Runs braxchk with `args` (program name first) and returns its exit status.
int run(const std::vector<std::string>& args);

// For std::set_new_handler: as braxel's, with braxchk's message.
[[noreturn]] void out_of_memory();

}  // namespace braxel::check
