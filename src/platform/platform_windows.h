#pragma once
// How the Windows platform unit puts an output in place (create_output()):
// it gathers what is there under the name into a Facts, decides with
// decide(), which looks at nothing else, then acts on the Decision.  The
// rules are decide()'s alone, so that a table of facts tests them all
// (platform_windows_test.cpp) without making the files.

namespace braxel::platform::windows {

// What is under the output's name (at the end of its links), gathered
// before anything is written.
struct Facts {
  bool exists = false;         // anything at all: a file, a folder, a device
  bool device = false;         // a character device or a pipe (NUL, CON, \\.\pipe\...)
  bool directory = false;
  bool read_only = false;
  bool hidden = false;
  bool system = false;
  bool console_is_it = false;  // standard output is that very file
  bool held_open = false;      // another program's handle keeps it from being replaced
  bool own_input = false;      // it is the input being read
};

enum class Plan {
  refuse,    // nothing is written: the run ends before its first frame
  new_file,  // a temporary file beside it, moved over the old one once complete
  in_place,  // the old file emptied and written over where it is
  stream,    // written straight through, nothing to replace
};

struct Decision {
  Plan plan = Plan::refuse;
  // Attributes the new file takes over from the old one, as DOS keeps them.
  bool hidden = false;
  bool system = false;
  bool operator==(const Decision&) const = default;
};

// The rules, top to bottom:
// - nothing there: a new file;
// - a device or pipe: written straight through;
// - a folder, or a file marked read-only: refused;
// - the console is redirected into it: refused, since the console's lines
//   would land among the frames;
// - held open by another program: written over in place, unless it is the
//   input, whose content is still to be read (refused);
// - else a new file takes its place, hidden and system if it was.
// A plan the system then refuses (the holder lets nobody write) ends the
// run as a refusal too.
Decision decide(const Facts& facts);

}  // namespace braxel::platform::windows
