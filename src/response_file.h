#pragma once
// Arguments from response files, the DOS convention for a command line
// longer than DOS passes (126 characters), taken in every build: an
// argument "@FILE" stands for the lines of FILE, one argument a line.
// A line's end (LF or CR LF) and the blanks around its text are not part of
// the argument, an empty line is none, and a Ctrl-Z ends the file, as DOS
// editors leave it.  What a response file holds is taken as it stands:
// a line "@NAME" in it is the argument "@NAME", and so a capture whose name
// begins with '@' is given in a response file.  A lone "@" and whatever
// follows "--" are arguments as they stand too.

#include <string>
#include <vector>

namespace braxel {

// The arguments with each "@FILE" read in its place, or why they could not
// be read: `error` ("cannot open response file ", "cannot read response
// file ", "the command line was cut ..."), the argument it is about in
// `error_name` and the exit status it ends the run with.
struct ExpandedArguments {
  std::vector<std::string> args;
  const char* error = nullptr;
  std::string error_name;
  int status = 0;
};

// `args` as arguments() gives them (the program's name first).  Where the
// system has cut the command line (platform::command_line_cut()) nothing
// is read: the run ends with a usage error that says to use @FILE.
ExpandedArguments expand_response_files(const std::vector<std::string>& args);

// The arguments in the text of a response file.
std::vector<std::string> response_file_lines(const std::string& text);

}  // namespace braxel
