#pragma once
// What the programs' command lines have in common: the table each reads its
// options from, the one reader of such a table, its usage messages, and the
// help switches.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// One row of a program's option table: the name as typed, what it is to
// the program (`id`, of the program's own enumeration), and whether it
// takes a value (the next argument, or what follows '=' in a long option).
// A row named "/?" is an option only where that switch asks for help;
// elsewhere "/?" is a path like any other.
template <typename Id>
struct OptionSpec {
  const char* name;
  Id id;
  bool takes_value = false;
};

// The first usage error of a command line and the argument it is about.
// Later ones are not kept: the message says what went wrong first, and the
// rest of the line is still read (braxchk's --json then applies to it).
struct UsageError {
  const char* message = nullptr;
  std::string arg;

  void note(const char* text, const std::string& about = std::string()) {
    if (message != nullptr) return;
    message = text;
    arg = about;
  }
  explicit operator bool() const { return message != nullptr; }
};

// The row of `table` that `arg` names; null if none.
template <typename Id, std::size_t N>
const OptionSpec<Id>* find_option(const OptionSpec<Id> (&table)[N], const std::string& arg) {
  for (const OptionSpec<Id>& o : table) {
    if (arg != o.name) continue;
    if (arg == "/?" && !platform::slash_question_asks_for_help()) return nullptr;
    return &o;
  }
  return nullptr;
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

// A whole decimal number, digits only.  At most 19 digits, which a 64-bit
// value always holds: a longer number is refused rather than wrapped.
inline bool parse_decimal(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  value = v;
  return true;
}

// Reads `args` (the program's name first) by `table`: `on_option(id, name,
// value)` for each option found (`value` empty for one that takes none),
// `on_operand(arg)` for every other argument, and every argument after
// "--".  "-" alone is an operand (standard input or output, to the programs
// that take it so).  An unknown option, a value missing or given to an
// option that takes none is noted in `error`, and reading goes on.
template <typename Id, std::size_t N, typename OnOption, typename OnOperand>
void read_command_line(const std::vector<std::string>& args, const OptionSpec<Id> (&table)[N],
                       UsageError& error, OnOption on_option, OnOperand on_operand) {
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string arg = args[i];
    if (options_end) {
      on_operand(arg);
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      // "/?" where it asks for help; any other such argument is an operand.
      const OptionSpec<Id>* slash = arg == "/?" ? find_option(table, arg) : nullptr;
      if (slash != nullptr) {
        on_option(slash->id, arg, std::string());
      } else {
        on_operand(arg);
      }
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    std::string value;
    const bool inline_value = split_inline_value(arg, value);
    const OptionSpec<Id>* spec = find_option(table, arg);
    if (spec == nullptr) {
      error.note("unknown option ", arg);
      continue;
    }
    if (inline_value && !spec->takes_value) {
      error.note("option takes no value: ", arg);
      continue;
    }
    if (spec->takes_value && !inline_value) {
      if (i + 1 >= args.size()) {
        error.note("option needs a value: ", arg);
        continue;
      }
      value = args[++i];
    }
    on_option(spec->id, arg, value);
  }
}

}  // namespace braxel
