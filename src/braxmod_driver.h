#pragma once
// braxmod's command-line driver: turns a send.dat (any file) into the
// baseband audio a 9600-baud G3RUH FSK transmitter takes on its data input,
// as a WAV file or on standard output.  Its files go through the same
// platform units as braxel's and it ends on the same exit statuses.

#include <string>
#include <vector>

#include "exit_status.h"

namespace braxel::mod {

// Where the audio goes without -o: beside send.dat, in the current directory.
inline constexpr const char* DEFAULT_OUTPUT = "send.wav";

// Runs braxmod with `args` (program name first) and returns its exit status.
int run(const std::vector<std::string>& args);

// For std::set_new_handler: as braxel's, with braxmod's message.
[[noreturn]] void out_of_memory();

}  // namespace braxel::mod
