#pragma once
// braxchk's status line: while captures are read and standard error is a
// terminal, one line there, written over in place, says how the reading
// goes (for a recording, what the sound card hears too), so that a user
// watching a pass live can tell a weak signal from a bad cable before it
// ends.  Erased before the report's lines and at the end of the reading.

#include <cstddef>
#include <cstdint>
#include <string>

#include "check/build_features.h"
#include "check/signal_reading.h"

namespace braxel::check {

// The frames reported so far, and the blocks between the first and the
// last placed that no good frame has given yet.
struct FrameCounts {
  std::uint64_t good = 0;
  std::uint64_t bad = 0;
  std::uint64_t missing = 0;
};

// The longest status line: it must fit an 80-column terminal, or the
// carriage return that begins the next would leave its start standing.
inline constexpr std::size_t STATUS_WIDTH = 79;

// The line for capture `capture`: its signal first where it is a recording
// whose samples have come (`signal` not null), then the frames.  At most
// STATUS_WIDTH characters, the capture's name shortened from its start.
std::string status_text(const std::string& capture, const FrameCounts& counts, const SignalReading* signal);

class StatusLine {
 public:
  // `on`: standard error is a terminal.  Otherwise nothing is ever written.
  explicit StatusLine(bool on);

  // Shows the line for these figures, unless the reading began under a
  // second ago (a short check shows none) or the line was shown under a
  // quarter of a second ago.
  void update(const std::string& capture, const FrameCounts& counts, const SignalReading* signal);
  // Erases the line where it is shown.
  void erase();
  bool shown() const { return shown_; }
  bool on() const { return BRAXCHK_STATUS_LINE != 0 && on_; }

 private:
  bool on_;
  bool shown_ = false;
  std::size_t width_ = 0;  // of the line shown
  std::uint64_t start_ms_ = 0;
  std::uint64_t last_ms_ = 0;
};

}  // namespace braxel::check
