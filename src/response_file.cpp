/*
 * Replaces each "@FILE" argument by the lines of that file, so that the caller gets one flat list.
 * expand_response_files() opens the file, read_all() gathers its bytes and response_file_lines()
 * cuts them into arguments, which are not looked at for '@' again. The first failure stops the
 * work and is returned with the arguments gathered so far.
 */
#include "response_file.h"

#include <cstdint>

#include "exit_status.h"
#include "platform/platform.h"

namespace braxel {
namespace {

constexpr char CTRL_Z = 0x1A;

// Counting '\r' as a blank lets the trimming of a line also drop the CR of a CR LF.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Appends the whole of `file` to `text`; false on a failed read.
bool read_all(platform::InputFile& file, std::string& text) {
  std::uint8_t piece[256];
  for (;;) {
    const std::ptrdiff_t n = file.read(piece, sizeof piece);
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(reinterpret_cast<const char*>(piece), static_cast<std::size_t>(n));
  }
}

}  // namespace

std::vector<std::string> response_file_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t end = text.find(CTRL_Z);
  if (end == std::string::npos) end = text.size();
  std::size_t i = 0;
  while (i < end) {
    std::size_t line_end = text.find('\n', i);
    // A line feed beyond the Ctrl-Z does not count: "B.B", Ctrl-Z, "IN" gives "B.B".
    if (line_end == std::string::npos || line_end > end) line_end = end;
    std::size_t a = i;
    std::size_t b = line_end;
    while (a < b && blank(text[a])) ++a;
    while (b > a && blank(text[b - 1])) --b;
    if (b > a) lines.emplace_back(text.data() + a, b - a);
    // After a last line without a line feed this is end + 1, which still ends the loop.
    i = line_end + 1;
  }
  return lines;
}

ExpandedArguments expand_response_files(const std::vector<std::string>& args) {
  ExpandedArguments out;
  if (platform::command_line_cut()) {
    out.args = args;  // what options there are still say how to report it
    out.error = "the command line was cut to 126 characters: give the arguments in a response file, "
                "one a line, as @FILE";
    out.status = EXIT_USAGE;
    return out;
  }
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i == 0 || options_end || arg.size() < 2 || arg[0] != '@') {
      if (i > 0 && arg == "--") options_end = true;
      out.args.push_back(arg);
      continue;
    }
    const std::string name(arg.c_str() + 1);
    const std::unique_ptr<platform::InputFile> file = platform::open_input(name);
    std::string text;
    if (file == nullptr || !read_all(*file, text)) {
      out.error = file == nullptr ? "cannot open response file " : "cannot read response file ";
      out.error_name = name;
      out.status = file == nullptr ? EXIT_NOT_FOUND : EXIT_READ_FAILED;
      return out;
    }
    for (std::string& line : response_file_lines(text)) {
      // Outlives this file: a later "@FILE" on the command line is then kept as it stands.
      if (line == "--") options_end = true;
      out.args.push_back(std::move(line));
    }
  }
  return out;
}

}  // namespace braxel
