#include "check/confidence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "frame/frame_format.h"

namespace braxel {
namespace {

// The fill of many frames sent through a line with errors at `rate`, coded
// and decoded bit by bit here (scrambler out[n] = in[n] ^ out[n-12] ^
// out[n-17], NRZI a 0 is a change of level): the line error rate the fill
// tells must be the one the line had.
TEST(LineErrorRate, TheFillTellsTheLinesRate) {
  const CopyCoding codings[] = {
      {false, false, Polarity::normal, BitOrder::msb_first},
      {true, false, Polarity::normal, BitOrder::msb_first},
      {false, true, Polarity::normal, BitOrder::msb_first},
      {true, true, Polarity::normal, BitOrder::msb_first},
  };
  constexpr double RATE = 1e-3;
  constexpr std::size_t FILL_BYTES = PREAMBLE_LEN + POSTAMBLE_LEN;
  for (const CopyCoding& c : codings) {
    std::mt19937_64 rng(17);
    std::bernoulli_distribution hit(RATE);
    unsigned wrong = 0;
    std::size_t known = 0;
    for (int frame = 0; frame < 300; ++frame) {
      // Fill bits only, 3 bytes more in front for the decoders to settle.
      std::vector<std::uint8_t> bits;
      for (std::size_t b = 0; b < FILL_BYTES + 3; ++b)
        for (int k = 7; k >= 0; --k) bits.push_back(static_cast<std::uint8_t>((FRAME_FILL >> k) & 1));
      unsigned level = 0;
      std::uint32_t reg = static_cast<std::uint32_t>(rng() & 0x1FFFF);
      for (auto& b : bits) {
        if (c.nrzi) {
          if (b == 0) level ^= 1u;
          b = static_cast<std::uint8_t>(level);
        }
        if (c.descramble) {
          b = static_cast<std::uint8_t>((b ^ (reg >> 11) ^ (reg >> 16)) & 1u);
          reg = ((reg << 1) | b) & 0x1FFFFu;
        }
        if (hit(rng)) b ^= 1u;
      }
      std::vector<std::uint8_t> fill(FILL_BYTES + 3, 0);
      std::uint32_t hist = 0;
      unsigned prev = 0;
      for (std::size_t n = 0; n < bits.size(); ++n) {
        unsigned d = bits[n];
        if (c.descramble) d ^= ((hist >> 11) ^ (hist >> 16)) & 1u;
        hist = (hist << 1) | bits[n];
        if (c.nrzi) {
          const unsigned v = d;
          d = (v ^ prev ^ 1u) & 1u;
          prev = v;
        }
        fill[n / 8] = static_cast<std::uint8_t>(fill[n / 8] | (d << (7 - n % 8)));
      }
      wrong += fill_bit_errors(fill.data() + 3, FILL_BYTES);
      known += 8 * FILL_BYTES;
    }
    const double rate = line_error_rate(wrong, known, c);
    EXPECT_NEAR(rate, RATE, 0.15 * RATE) << "descramble " << c.descramble << ", nrzi " << c.nrzi;
  }
}

TEST(LineErrorRate, NothingKnownTellsNothing) {
  EXPECT_EQ(line_error_rate(5, 0, CopyCoding{}), 0.0);
  const std::uint8_t fill[] = {FRAME_FILL, FRAME_FILL ^ 0x81, FRAME_FILL ^ 0x10};
  EXPECT_EQ(fill_bit_errors(fill, sizeof fill), 3u);
}

// Which good blocks stay unconfirmed: one copy at line error rates where a
// passing frame is too often a damaged one, until enough copies agree.
TEST(BlockWrongChance, UnconfirmedUntilEnoughCopiesAgree) {
  struct Row {
    double rate;
    unsigned copies;
    bool unconfirmed;
  };
  const Row rows[] = {
      {1e-5, 1, false}, {1e-4, 1, true},  {1e-4, 2, false}, {1e-3, 1, true},
      {1e-3, 2, false}, {3e-3, 2, true},  {3e-3, 4, false}, {0, 1, false},
  };
  for (const Row& r : rows) {
    const double chance = block_wrong_chance(r.rate, r.copies);
    EXPECT_EQ(chance > UNCONFIRMED_ABOVE, r.unconfirmed) << r.rate << " x" << r.copies << ": " << chance;
  }
  // One copy at 1e-3: the CRC lets 1 damaged frame in 65,536 through, and
  // 98.4 % of frames are damaged while 1.6 % come whole: 1.50e-5 / 1.61e-2.
  EXPECT_NEAR(block_wrong_chance(1e-3, 1), 9.3e-4, 0.1e-4);
  EXPECT_EQ(block_wrong_chance(1e-3, 0), 0.0);
}

}  // namespace
}  // namespace braxel
