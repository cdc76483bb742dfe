#include "check/status_line.h"

#include <algorithm>

#include "platform/platform.h"

namespace braxel::check {
#if BRAXCHK_STATUS_LINE
namespace {

constexpr std::uint64_t QUIET_MS = 1000;
constexpr std::uint64_t EVERY_MS = 250;

void decimal(std::string& out, std::uint64_t v) {
  char digits[20];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out += digits[--n];
}

// `v` with `places` decimals, rounded; with `sign`, "+" before a positive one.
void fixed(std::string& out, double v, unsigned places, bool sign) {
  std::uint64_t scale = 1;
  for (unsigned i = 0; i < places; ++i) scale *= 10;
  const bool negative = v < 0;
  const double magnitude = negative ? -v : v;
  // Beyond what any figure here reaches: the line keeps its width.
  const auto scaled = static_cast<std::uint64_t>(magnitude < 1e12 ? magnitude * static_cast<double>(scale) + 0.5 : 1e12);
  if (negative && scaled != 0) {
    out += '-';
  } else if (sign) {
    out += '+';
  }
  decimal(out, scaled / scale);
  if (places == 0) return;
  out += '.';
  const std::uint64_t fraction = scaled % scale;
  for (std::uint64_t d = scale / 10; d > 0; d /= 10) out += static_cast<char>('0' + fraction / d % 10);
}

// One figure of the signal's part of the line, and the text after it.
struct Figure {
  double value;
  unsigned places;
  bool sign;
  const char* after;
};

}  // namespace

std::string status_text(const std::string& capture, const FrameCounts& counts, const SignalReading* signal) {
  std::string tail;
  if (signal != nullptr && signal->known) {
    // Locked: what the eye shows takes the place of the time and the peak,
    // so that the line still fits a terminal.
    const Figure locked[] = {{signal->level_dbfs, 0, false, " dBFS DC "},
                             {signal->dc, 2, true, " Eb/N0 "},
                             {signal->ebn0_db, 0, false, " dB "},
                             {signal->clock_ppm, 0, true, " ppm "}};
    const Figure listening[] = {{signal->seconds, 1, false, " s  "},
                                {signal->level_dbfs, 1, false, " dBFS  peak "},
                                {signal->peak, 2, false, "  DC "},
                                {signal->dc, 3, true, " "}};
    tail += ' ';
    for (const Figure& f : signal->eye ? locked : listening) {
      fixed(tail, f.value, f.places, f.sign);
      tail += f.after;
    }
  }
  tail += ' ';
  decimal(tail, counts.good);
  tail += " good, ";
  decimal(tail, counts.bad);
  tail += " bad, ";
  decimal(tail, counts.missing);
  tail += " missing";
  std::string line = capture + ":" + tail;
  if (line.size() > STATUS_WIDTH) {
    // The end of a long name tells captures apart better than its start.
    const std::size_t room = STATUS_WIDTH > tail.size() + 4 ? STATUS_WIDTH - tail.size() - 4 : 0;
    line = "..." + capture.substr(capture.size() - std::min(room, capture.size())) + ":" + tail;
    if (line.size() > STATUS_WIDTH) line.resize(STATUS_WIDTH);
  }
  return line;
}

StatusLine::StatusLine(bool on) : on_(on) {
  if (on_) start_ms_ = last_ms_ = platform::clock_ms();
}

void StatusLine::update(const std::string& capture, const FrameCounts& counts, const SignalReading* signal) {
  if (!on_) return;
  const std::uint64_t now = platform::clock_ms();
  if (now - start_ms_ < QUIET_MS || now - last_ms_ < EVERY_MS) return;
  last_ms_ = now;
  const std::string line = status_text(capture, counts, signal);
  // Written over from its start; what a longer line before left is blanked.
  std::string out = "\r" + line;
  if (line.size() < width_) out.append(width_ - line.size(), ' ').append("\r").append(line);
  width_ = line.size();
  shown_ = platform::write_error(out.c_str());
}

void StatusLine::erase() {
  if (!shown_) return;
  std::string out = "\r";
  out.append(width_, ' ').append("\r");
  platform::write_error(out.c_str());
  shown_ = false;
  width_ = 0;
}

#else
std::string status_text(const std::string&, const FrameCounts&, const SignalReading*) { return {}; }
StatusLine::StatusLine(bool) : on_(false) {}
void StatusLine::update(const std::string&, const FrameCounts&, const SignalReading*) {}
void StatusLine::erase() {}
#endif

}  // namespace braxel::check
