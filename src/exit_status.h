#pragma once
// The exit statuses of braxel, braxchk and braxmod (the way a run ends on
// them is run_end.h).  Nothing here needs the platform, so that any unit,
// the DOS start-up's among them, can name a status.
// Every value is documented to users (both programs' help, the manual
// pages, README.md, docs/braxchk.md, the DOS README.TXT), and shell scripts
// and DOS batch files (IF ERRORLEVEL) that run the tools tell the failures
// apart by them: none may change, and a new kind of failure takes a value
// of its own.  braxchk and braxmod give their files and console the same
// ones as braxel.
// This file is where those lists come from: the black-box group Statuses
// (tests/cli/test_statuses.py) reads the values and the programs' lists
// below from it and holds every list written for users to them, so
// each entry keeps the one-line form `NAME = value,`.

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

// What braxchk's check found, when nothing else went wrong.
enum CheckStatus : int {
  CHECK_COMPLETE = 0,     // every block from 0 to the last has a good frame
  CHECK_INCOMPLETE = 1,   // some block has none
  CHECK_NO_GOOD = 2,      // no good frame in any capture
  CHECK_CONFLICT = 3,     // good copies differ, or one disagrees with the manifest
  CHECK_UNCONFIRMED = 4,  // every block there, but the chance that one is wrong is above 1 in 1,000
};

// The statuses each program can end with (besides those the system gives a
// process that a signal ended).
inline constexpr int BRAXEL_STATUSES[] = {
    EXIT_DONE, EXIT_NOT_FOUND, EXIT_USAGE, EXIT_CREATE_FAILED, EXIT_WRITE_FAILED,
    EXIT_READ_FAILED, EXIT_INPUT_SHORT, EXIT_CONSOLE_FAILED, EXIT_REPLACE_FAILED,
    EXIT_NO_MEMORY, EXIT_OLD_PROCESSOR, EXIT_CLOSE_FAILED,
};
inline constexpr int BRAXCHK_STATUSES[] = {
    CHECK_COMPLETE, CHECK_INCOMPLETE, CHECK_NO_GOOD, CHECK_CONFLICT, CHECK_UNCONFIRMED, EXIT_NOT_FOUND,
    EXIT_USAGE, EXIT_CREATE_FAILED, EXIT_WRITE_FAILED, EXIT_READ_FAILED, EXIT_CONSOLE_FAILED,
    EXIT_REPLACE_FAILED, EXIT_NO_MEMORY, EXIT_OLD_PROCESSOR, EXIT_CLOSE_FAILED,
};
// braxmod is built for no processor older than the 386 (not for MS-DOS).
inline constexpr int BRAXMOD_STATUSES[] = {
    EXIT_DONE, EXIT_NOT_FOUND, EXIT_USAGE, EXIT_CREATE_FAILED, EXIT_WRITE_FAILED, EXIT_READ_FAILED,
    EXIT_INPUT_SHORT, EXIT_CONSOLE_FAILED, EXIT_REPLACE_FAILED, EXIT_NO_MEMORY, EXIT_CLOSE_FAILED,
};

}  // namespace braxel
