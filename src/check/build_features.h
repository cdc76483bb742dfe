#pragma once
// What a build of braxchk holds, each switch written once.  Every build
// holds everything but BRAXCHK.EXE, whose 64 KiB of code (and the memory of
// its one data segment) cannot: cmake/dos.cmake sets its switches
// (BRAXCHK_DOS_FEATURES), and docs/dos.md says what a user of it goes
// without.  A switch is a macro, as the help texts and the code left out
// are chosen by the preprocessor; the code that is compiled everywhere asks
// the constant beside it, so that both sides of a test stay compiled.

// Captures may be WAV recordings (--audio, --channel): set to 1 by the
// builds that have the sound-card modem and link audio_input.cpp
// (CMakeLists.txt), which MS-DOS has not.
#ifndef BRAXCHK_AUDIO
#define BRAXCHK_AUDIO 0
#endif

// Captures may hold soft decisions (--soft).
#ifndef BRAXCHK_SOFT
#define BRAXCHK_SOFT 1
#endif

// The report's views beside its lines: --quiet, --map, and a line per
// capture of a merge.
#ifndef BRAXCHK_VIEWS
#define BRAXCHK_VIEWS 1
#endif

// Blocks rebuilt from damaged copies, and with it the placing of a run of
// damaged frames that no good frame places by their CRC fields, which only
// combining has a use for.  BRAXCHK.EXE's memory holds the copies' line
// bits of no more than a block or two.
#ifndef BRAXCHK_COMBINE
#define BRAXCHK_COMBINE 1
#endif

// A merge without a manifest checks each pass's numbering against the
// others' copies (MergeLedger::align_passes()).
#ifndef BRAXCHK_ALIGN_PASSES
#define BRAXCHK_ALIGN_PASSES 1
#endif

// The status line on a terminal's standard error while captures are read.
// MS-DOS has nothing live to show it for: a pipe there is a file written
// whole before it is read.
#ifndef BRAXCHK_STATUS_LINE
#define BRAXCHK_STATUS_LINE 1
#endif

namespace braxel::check {

inline constexpr bool AUDIO_CAPTURES = BRAXCHK_AUDIO != 0;
inline constexpr bool REPORT_VIEWS = BRAXCHK_VIEWS != 0;
inline constexpr bool COMBINES = BRAXCHK_COMBINE != 0;
inline constexpr bool PLACES_DAMAGED_RUNS = COMBINES;

}  // namespace braxel::check
