#pragma once
// What the programs' command lines have in common.

#include <cstddef>
#include <string>

#include "run_end.h"
#include "platform/platform.h"

namespace braxel {

// A program's help, in its parts: the usage line, what the program does
// and its options, the line for "/?", and what follows it.
struct HelpText {
  const char* usage;
  const char* head;
  const char* slash;
  const char* tail;
};

// Shows `help` on `console`, its "/?" line only where that switch asks for
// help (Windows, DOS), and ends the run.
inline int show_help(platform::Console& console, const HelpText& help) {
  console.write(help.usage);
  console.write(help.head);
  if (platform::slash_question_asks_for_help()) console.write(help.slash);
  console.write(help.tail);
  return finish_run(console, nullptr, EXIT_DONE);
}

// Splits a long option written as "--name=value": `arg` keeps the name and
// `value` gets what follows the '='.  False, both left as they were, for
// any other argument.
inline bool split_inline_value(std::string& arg, std::string& value) {
  const std::size_t eq = arg.find('=');
  if (arg.size() < 2 || arg[0] != '-' || arg[1] != '-' || eq == std::string::npos) return false;
  value.assign(arg.c_str() + eq + 1);
  arg.resize(eq);
  return true;
}

}  // namespace braxel
