#include "check/status_line.h"

#include <gtest/gtest.h>

#include <string>

namespace braxel::check {
namespace {

// The figures as a user reads them, rounded, signed where a sign tells
// something (DC), and the line never wider than a terminal's 80 columns,
// whatever the capture's name: a long one loses its start.
TEST(StatusLine, TextOfTheFigures) {
  SignalReading s;
  s.known = true;
  s.seconds = 125.46;
  s.level_dbfs = -18.25;
  s.peak = 0.996;
  s.dc = -0.0123;
  SignalReading tiny = s;
  tiny.dc = -0.0004;  // rounds to no DC: no minus sign before zeros
  tiny.level_dbfs = -100;
  SignalReading none;  // a recording whose samples have not come yet
  SignalReading locked = s;
  locked.eye = true;
  locked.ebn0_db = 13.26;
  locked.clock_ppm = -1234.4;
  const FrameCounts counts{140, 3, 2};
  const std::string long_name(200, 'x');
  struct Case {
    const char* name;
    std::string capture;
    const SignalReading* signal;
    std::string want;
  };
  const Case cases[] = {
      {"recording", "-", &s, "-: 125.5 s  -18.3 dBFS  peak 1.00  DC -0.012  140 good, 3 bad, 2 missing"},
      {"rounded to zero", "-", &tiny, "-: 125.5 s  -100.0 dBFS  peak 1.00  DC +0.000  140 good, 3 bad, 2 missing"},
      {"locked on a signal", "-", &locked,
       "-: -18 dBFS DC -0.01 Eb/N0 13 dB -1234 ppm  140 good, 3 bad, 2 missing"},
      {"locked, long name", "/a/" + long_name + "/end.wav", &locked,
       "...end.wav: -18 dBFS DC -0.01 Eb/N0 13 dB -1234 ppm  140 good, 3 bad, 2 missing"},
      {"no samples yet", "pass.wav", &none, "pass.wav: 140 good, 3 bad, 2 missing"},
      {"bits, no signal", "cap.bin", nullptr, "cap.bin: 140 good, 3 bad, 2 missing"},
      {"long name", "/a/" + long_name + "/end.wav", &s,
       "...d.wav: 125.5 s  -18.3 dBFS  peak 1.00  DC -0.012  140 good, 3 bad, 2 missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!BRAXCHK_STATUS_LINE) GTEST_SKIP() << "no status line in this build";
    const std::string line = status_text(c.capture, counts, c.signal);
    EXPECT_LE(line.size(), STATUS_WIDTH);
    EXPECT_EQ(line, c.want);
  }
}

}  // namespace
}  // namespace braxel::check
