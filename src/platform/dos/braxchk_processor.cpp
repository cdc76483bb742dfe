// What BRAXCHK.EXE says on a processor older than the 386, for the shared
// DOS start-up (start.S), which checks the processor with 8086 instructions
// before any compiled code runs and prints this itself, each '\n' as CR LF.
// braxchk's own driver is the same in every build and has no such line; its
// other messages have this form.

#include "exit_status.h"

extern "C" const char braxel_old_processor_text[] = "braxchk: a 386 or later processor is needed\n";
extern "C" const unsigned char braxel_old_processor_status = braxel::EXIT_OLD_PROCESSOR;
