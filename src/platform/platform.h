#pragma once
// Everything that differs between POSIX systems, Windows and DOS: command-line
// arguments, the console, opening the input, and writing send.dat (normally
// as a new file that takes the old one's place once complete; where each
// platform writes over the old file instead, and what that can cost, is
// create_output()'s contract below).  One implementation unit per platform
// (POSIX's in several files, one a role).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/byte_io.h"

namespace braxel::platform {

// The program's arguments as UTF-8, the program's own name first.
std::vector<std::string> arguments(int argc, char** argv);

// Makes sure the standard descriptors 0, 1 and 2 are open, before anything
// else is: a closed one would be handed to the next file opened, and the
// console would then write into send.dat.  A closed one is claimed by a
// descriptor that any use fails on (standard output and error: the null
// device opened for reading; standard input: on POSIX one that cannot be
// read nor opened again as /dev/stdin, so that a run on it finds no file).
// False if that cannot be done.
bool claim_standard_descriptors();

// Ends the process at once with `status`, removing the unfinished output
// first as an interrupt does; for a run that cannot go on at all.
[[noreturn]] void abandon_run(int status);

// Arranges for an interrupted run (Ctrl-C, termination request, and on POSIX
// every signal whose default action ends the process) to remove its
// temporary file before it ends with the signal's usual status.
void install_interrupt_cleanup();

// Standard output as a text stream: each '\n' goes out as the host's line
// end.  Fully buffered when it is not a terminal; on a terminal each line
// shows as it is written (line-buffered on POSIX; unbuffered on Windows,
// whose runtime has no line buffering).  POSIX and Windows leave line ends
// to the C runtime (console_stdio.cpp, buffering set up by each platform
// unit); DOS has no C runtime and writes CR LF itself.
class Console final : public ByteSink {
 public:
  Console();
  bool write(const std::uint8_t* buf, std::size_t n) override;
  bool write(const char* text);
  // Pushes out everything written so far; false if any of it was lost.
  bool flush();
};

class InputFile : public ByteSource {
 public:
  // Bytes in the file when it was opened, or LENGTH_UNKNOWN when the file
  // system cannot tell (a pipe, a device).
  virtual std::uint64_t length() const = 0;
};

// Opens `name` for binary reading; nullptr if it cannot be opened or is a
// directory.
std::unique_ptr<InputFile> open_input(const std::string& name);

// Standard input for binary reading (no text translation on Windows or
// DOS, whatever the console), as a pipe whose length is never known, even
// when it is a file: it cannot be read again from its start.  nullptr where
// there is none (closed, or claimed by claim_standard_descriptors()).
std::unique_ptr<InputFile> open_standard_input();

// While `on`, the first interrupt (SIGINT or SIGTERM; Ctrl-C or Ctrl-Break
// on Windows) does not end the process: every input read from then on is
// at its end, as if the recording had stopped there, a read waiting for a
// pipe included.  A second ends the process as any interrupt does, and so
// does the first once this is off again.  Nothing on MS-DOS.
void stop_reading_on_interrupt(bool on);
// Whether an interrupt has stopped the reading.
bool reading_stopped();

// Whether standard error is a terminal a status line can be kept on,
// written over in place (never on MS-DOS, where one program's pipe is read
// only after the other has ended: nothing there is ever live).
bool error_is_terminal();
// `text` to standard error at once; false if it could not be written.
bool write_error(const char* text);
// Milliseconds since some fixed moment, for spacing a status line's
// updates; 0 where there is no clock.
std::uint64_t clock_ms();

// True when `a` and `b` both name one existing file, however spelt (links
// followed, or the same path written two ways).
bool same_file(const std::string& a, const std::string& b);

// Whether anything is there under `name`: a file, a directory or a link,
// even one this user may not open.  False where the system cannot tell.
bool name_exists(const std::string& name);

// True when standard output goes into the regular file or FIFO `name`
// (links followed): what the console shows would land among the frames.  Asked before
// anything is written to the console, so that a run whose console is
// send.dat can end without writing a byte into it.
bool console_writes_to(const std::string& name);

// Whether standard output is a terminal (a console window on Windows), where
// binary data would be shown as garbage and could set the terminal's modes.
bool standard_output_is_terminal();

// The columns a line of the console may take before it wraps: the COLUMNS
// environment variable where it holds a number, else the width of the
// terminal standard output shows on, else 80 (a file, a pipe, DOS).
unsigned console_columns();

// Whether `/?` asks a program for help here, as on DOS and Windows;
// elsewhere it is a path like any other.
bool slash_question_asks_for_help();

// Whether the system cut the command line before the program got it, so
// that arguments() holds only its start: DOS passes at most 126
// characters.  Where a line that long cannot be told from one cut there,
// it counts as cut.  False where no system cuts it.
bool command_line_cut();

// Room on disk for what a run holds that grows with its captures (a large
// merge's lists, the blocks rebuilt before the file is written), so that
// its memory does not: read and written at any offset, never seen by the
// user, gone once it is destroyed or the process ends however it ends (on
// POSIX an unlinked file in TMPDIR, else /tmp; on Windows a file in the
// user's temporary folder deleted on close).  Not on MS-DOS, whose lists
// go to the memory beyond the program's segment instead.
class ScratchFile {
 public:
  virtual ~ScratchFile() = default;
  // False when not all `n` bytes could be written or read (a full disk, or
  // a read past what was written).
  virtual bool write_at(std::uint64_t offset, const void* data, std::size_t n) = 0;
  virtual bool read_at(std::uint64_t offset, void* out, std::size_t n) = 0;
};

// A new, empty scratch file; nullptr where none can be made (the run then
// keeps everything in memory).
std::unique_ptr<ScratchFile> create_scratch();

enum class CommitStatus { ok, close_failed, replace_failed };

// The new content of send.dat on its way, made by create_output(), which
// chose how it is written: as a new file (a temporary file put in place of
// the old one by commit()), as the old file written over in place, or
// straight through to a pipe or device.  Destroying it before a successful
// commit() leaves no temporary file behind, and the old file as it was,
// except that a pipe or device has had what was written to it, and that on
// Windows an old file written over in place (held open by another program)
// is left cut short.  POSIX writes over in place only from a finished copy,
// in commit().
class OutputFile : public ByteSink {
 public:
  // Flushes the new content to stable storage and closes it: puts the new
  // file in place of the old one in one step, or copies a finished copy
  // over the old file in place.
  virtual CommitStatus commit() = 0;
};

// Starts the new content of `name` (following it if it is a symbolic link,
// as far as the system lets this user follow it); nullptr if the run must
// not write it (nothing is then changed).  A new file normally takes the old
// one's place.  Where it cannot take it as the old one was (its owner,
// group or mount kept, or the directory refuses new files or renames), the
// old file is written over in place instead; on Windows, which writes over
// in place as it goes, never when the old file is `input` itself (POSIX
// writes over in place only from a finished copy, once the input has been
// read).  Pipes and character devices are written straight through.  Each
// platform unit says where it writes in place and how much of the old
// content a failed run can lose there.
std::unique_ptr<OutputFile> create_output(const std::string& name, const InputFile* input = nullptr);

}  // namespace braxel::platform
