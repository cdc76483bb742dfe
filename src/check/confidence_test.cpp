#include "check/confidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_channel.h"
#include "frame/test_sinks.h"

namespace braxel {
namespace {

double as_double(Chance c) { return std::ldexp(static_cast<double>(c), -64); }
Chance as_chance(double p) { return p >= 1 ? CHANCE_ONE : static_cast<Chance>(std::ldexp(p, 64)); }

// The arithmetic in floating point, the way it reads on paper: what the
// integer forms must give.
double reference_copy_chance(double rate) {
  if (rate <= 0) return 0;
  const double whole = std::pow(1 - rate, 4129.0);
  const double damaged = (1 - whole) / 65536.0;
  return damaged / (damaged + whole);
}

using test::CollectingSink;

// Frames sent through a simulated line with errors at `ber` in each line
// coding: the fill the scanner counts before each frame must tell the
// line's rate, and a clean line's fill must count whole and right.
TEST(LineErrorRate, TheFillTheScannerCountsTellsTheLinesRate) {
  struct Row {
    bool scramble, nrzi;
    LineCoding coding;
  };
  const Row rows[] = {{false, false, PLAIN_CODING},
                      {true, false, G3RUH_CODING},
                      {false, true, NRZI_CODING},
                      {true, true, G3RUH_NRZI_CODING}};
  for (const Row& r : rows) {
    for (const double ber : {0.0, 1e-3}) {
      test::Channel ch;
      ch.frames = ber > 0 ? 300 : 6;
      ch.ber = ber;
      ch.coding.descramble = r.scramble;
      ch.coding.nrzi = r.nrzi;
      ch.seed = 11;
      const test::Capture cap = test::simulate(ch);
      ScanOptions o;
      o.coding.descramble = r.scramble;
      o.coding.nrzi = r.nrzi;
      FrameScanner scanner(o);
      CollectingSink sink;
      scanner.feed(cap.bytes.data(), cap.bytes.size(), sink);
      scanner.finish(sink);
      ASSERT_GT(sink.frames.size(), ch.frames / 2);
      unsigned wrong = 0, known = 0;
      for (const ScannedFrame& f : sink.frames) {
        EXPECT_EQ(f.coding, r.coding);
        wrong += f.fill_wrong;
        known += f.fill_known;
        // The capture starts with the first frame's preamble: every later
        // frame has all of the fill between it and the last before it.
        if (ber == 0 && f.bit_offset >= test::SPACING_BITS) {
          EXPECT_GE(f.fill_known, 64u * 30u);  // the whole words of the window in it
          EXPECT_EQ(f.fill_wrong, 0u);
        }
      }
      const double rate = as_double(line_error_rate(wrong, known, r.coding));
      EXPECT_NEAR(rate, ber, 0.15 * ber + 1e-12) << "scramble " << r.scramble << ", nrzi " << r.nrzi;
    }
  }
}

TEST(LineErrorRate, NothingKnownTellsNothing) {
  EXPECT_EQ(line_error_rate(5, 0, G3RUH_CODING), 0u);
  EXPECT_EQ(line_error_rate(0, 2000, PLAIN_CODING), 0u);
  // Six wrong decoded bits behind both decoders are one line error.
  EXPECT_EQ(line_error_rate(6, 1000, G3RUH_NRZI_CODING), chance_ratio(1, 1000));
}

// The integer arithmetic against the floating-point reference, over the
// rates a line has.
TEST(CopyWrongChance, AgreesWithTheReference) {
  for (const double rate : {1e-7, 1e-6, 1e-5, 1e-4, 3e-4, 1e-3, 3e-3, 1e-2, 0.1, 0.5}) {
    const double want = reference_copy_chance(rate);
    const double got = as_double(copy_wrong_chance(as_chance(rate)));
    EXPECT_NEAR(got, want, want * 1e-6) << rate;
  }
  // One copy at 1e-3: the CRC lets 1 damaged frame in 65,536 through, and
  // 98.4 % of frames are damaged while 1.6 % come whole: 1.50e-5 / 1.61e-2.
  EXPECT_NEAR(as_double(copy_wrong_chance(as_chance(1e-3))), 9.3e-4, 0.1e-4);
  EXPECT_EQ(copy_wrong_chance(0), 0u);
  EXPECT_EQ(chance_product(as_chance(0.5), as_chance(0.25)), as_chance(0.125));
  EXPECT_EQ(chance_product(CHANCE_ONE, 12345), 12344u);  // 1 stands a hair below 1
}

// Which good blocks stay unconfirmed: one copy at line error rates where a
// passing frame is too often a damaged one, until enough copies agree; the
// copy taken first is the one that gives the least.
TEST(AgreeingCopiesChance, UnconfirmedUntilEnoughCopiesAgree) {
  struct Row {
    std::vector<double> rates;
    bool unconfirmed;
  };
  const Row rows[] = {
      {{1e-5}, false},       {{1e-4}, true},         {{1e-4, 1e-4}, false}, {{1e-3}, true},
      {{1e-3, 1e-3}, false}, {{3e-3, 3e-3}, true},   {{3e-3, 3e-3, 3e-3, 3e-3}, false},
      {{0}, false},          {{1e-3, 0}, false},     {{2e-2, 1e-5}, false},
  };
  for (const Row& r : rows) {
    AgreeingCopies copies;
    for (const double x : r.rates) copies.add(as_chance(x));
    const Chance c = copies.chance();
    EXPECT_EQ(c > UNCONFIRMED_ABOVE, r.unconfirmed) << r.rates.size() << " copies, " << r.rates[0] << ": " << as_double(c);
  }
  // Two copies: the better line's copy first, the worse one's rate beside.
  for (const bool worse_first : {true, false}) {
    AgreeingCopies two;
    two.add(as_chance(worse_first ? 2e-2 : 1e-5));
    two.add(as_chance(worse_first ? 1e-5 : 2e-2));
    const double want = std::min(reference_copy_chance(2e-2) * 1e-5, reference_copy_chance(1e-5) * 2e-2);
    EXPECT_NEAR(as_double(two.chance()), want, want * 1e-5) << worse_first;
    EXPECT_EQ(two.copies(), 2u);
  }
  // Three: the product of the other two rates beside the first.
  AgreeingCopies three;
  for (const double x : {1e-3, 2e-3, 5e-4}) three.add(as_chance(x));
  const double want3 = std::min({reference_copy_chance(1e-3) * 2e-3 * 5e-4, reference_copy_chance(2e-3) * 1e-3 * 5e-4,
                                 reference_copy_chance(5e-4) * 1e-3 * 2e-3});
  EXPECT_NEAR(as_double(three.chance()), want3, want3 * 1e-5);
  EXPECT_EQ(AgreeingCopies().chance(), 0u);
  // A rate through a merge's record stays a rate, never 0.
  EXPECT_EQ(rate_of_parts(rate_parts(0)), 0u);
  EXPECT_GE(rate_of_parts(rate_parts(1)), 1u);
  EXPECT_NEAR(as_double(rate_of_parts(rate_parts(as_chance(1e-3)))), 1e-3, 1e-9);
  EXPECT_NEAR(as_double(UNCONFIRMED_ABOVE), 1e-6, 1e-15);
}

TEST(ChanceTotal, SumsAndSaturates) {
  ChanceTotal t;
  for (int i = 0; i < 1000; ++i) t.add(as_chance(1e-6));
  EXPECT_FALSE(t.unconfirmed());  // 1e-3 exactly is not above
  t.add(as_chance(1e-8));
  EXPECT_TRUE(t.unconfirmed());
  for (int i = 0; i < 100; ++i) t.add(CHANCE_ONE);
  EXPECT_NEAR(std::ldexp(static_cast<double>(t.parts()), -40), 100.001, 1e-6);
}

// The text against printf's rounding to two significant digits.
TEST(ChanceText, TwoSignificantDigits) {
  const double values[] = {9.3e-4, 1e-6, 0.5, 0.96, 0.995, 1.0, 9.96, 12.0, 99.4, 99.6, 2431.0, 1.5e-15, 7.777e-12};
  for (const double v : values) {
    char got[CHANCE_TEXT_LEN + 1];
    const unsigned shift = v >= 1 ? ChanceTotal::SHIFT : 64;
    chance_text(static_cast<std::uint64_t>(std::ldexp(v, static_cast<int>(shift))), shift, got);
    char want[32];
    std::snprintf(want, sizeof want, "%.1e", v);  // "9.3e-04": the same digits, exponent padded
    const std::string w(want);
    const std::size_t e = w.find('e');
    const std::string expected = w.substr(0, e + 2) + std::to_string(std::abs(std::atoi(w.c_str() + e + 1)));
    EXPECT_EQ(std::string(got), expected) << v;
  }
  char zero[CHANCE_TEXT_LEN + 1];
  chance_text(0, 64, zero);
  EXPECT_STREQ(zero, "0");
}

TEST(FillWindow, KeepsTheLastFramesOnly) {
  FillWindow w;
  ScannedFrame f;
  f.fill_known = 1984;
  for (unsigned i = 0; i < FillWindow::FRAMES + 3; ++i) {
    f.fill_wrong = static_cast<std::uint16_t>(i);
    w.add(f);
  }
  unsigned want = 0;
  for (unsigned i = 3; i < FillWindow::FRAMES + 3; ++i) want += i;
  EXPECT_EQ(w.wrong(), want);
  EXPECT_EQ(w.known(), 1984u * FillWindow::FRAMES);
}

}  // namespace
}  // namespace braxel
