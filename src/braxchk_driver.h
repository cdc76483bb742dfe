#pragma once
// braxchk's command-line driver: checks captures of the line (or a
// send.dat) for braxel's frames, says which blocks came through, and
// rebuilds the sent file from them.  Its files and console go through the
// same platform units as braxel's, and it ends on the same exit statuses
// for them, plus its own for what the check found.

#include <string>
#include <vector>

#include "exit_status.h"

namespace braxel::check {

// What the check found, when nothing else went wrong.
enum CheckStatus : int {
  CHECK_COMPLETE = 0,     // every block from 0 to the last has a good frame
  CHECK_INCOMPLETE = 1,   // some block has none
  CHECK_NO_GOOD = 2,      // no good frame in any capture
  CHECK_CONFLICT = 3,     // good copies differ, or one disagrees with the manifest
};

// Runs braxchk with `args` (program name first) and returns its exit status.
int run(const std::vector<std::string>& args);

// For std::set_new_handler: as braxel's, with braxchk's message.
[[noreturn]] void out_of_memory();

}  // namespace braxel::check
