#pragma once
// What the programs' command lines have in common.

#include <cstddef>
#include <string>

namespace braxel {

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
