#include "frame/line_coding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace braxel {
namespace {

// Line words and the 64 line bits before each: registers that are empty,
// full, hold a single bit at either tap, or carry bits beyond the register
// that no step may read.
struct Words {
  const char* what;
  std::uint64_t prev;
  std::uint64_t line;
};

constexpr Words WORDS[] = {
    {"silence", 0, 0},
    {"an impulse on the line", 0, std::uint64_t{1} << 63},
    {"all ones", ~std::uint64_t{0}, ~std::uint64_t{0}},
    {"one bit 12 back", std::uint64_t{1} << 11, 0},
    {"one bit 17 back", std::uint64_t{1} << 16, 0},
    {"bits past the register only", ~std::uint64_t{0} << 17, 0x0123456789ABCDEFu},
    {"random", 0x9E3779B97F4A7C15u, 0xD1B54A32D192ED03u},
    {"random again", 0x5851F42D4C957F2Du, 0x14057B7EF767814Fu},
};

// The register as the bit steps keep it: the last 17 line bits.
constexpr std::uint32_t register_of(std::uint64_t prev) {
  return static_cast<std::uint32_t>(prev) & SCRAMBLER_REGISTER;
}

constexpr unsigned bit_of(std::uint64_t word, unsigned i) { return static_cast<unsigned>(word >> (63 - i)) & 1u; }

TEST(LineDecoders, EveryFormOfEachStepAgrees) {
  for (const Words& w : WORDS) {
    // The receiver: the word step against 64 bit steps.
    std::uint32_t history = register_of(w.prev);
    std::uint64_t bitwise = 0;
    for (unsigned i = 0; i < 64; ++i) bitwise = (bitwise << 1) | descramble_bit(history, bit_of(w.line, i));
    EXPECT_EQ(descramble_word(w.line, w.prev), bitwise) << w.what;
    EXPECT_EQ(history, register_of(w.line)) << w.what;

    // The sender, `line` taken as data: bit by bit, and 8 and 12 bits at a
    // time as the lining up of copies runs it.
    std::uint32_t reg = register_of(w.prev);
    std::uint64_t sent = 0;
    for (unsigned i = 0; i < 64; ++i) sent = (sent << 1) | scramble_bit(reg, bit_of(w.line, i));
    for (const unsigned n : {8u, 12u}) {
      std::uint32_t h = register_of(w.prev);
      std::uint64_t chunked = 0;
      for (unsigned i = 0; i + n <= 64; i += n) {
        const auto data = static_cast<std::uint32_t>(w.line >> (64 - i - n)) & ((1u << n) - 1);
        const std::uint32_t out = data ^ scrambler_taps(h, n);
        h = scrambler_shift(h, out, n);
        chunked = (chunked << n) | out;
      }
      const unsigned whole = 64 / n * n;
      EXPECT_EQ(chunked, sent >> (64 - whole)) << w.what << ", " << n << " bits a step";
    }
    // And the receiver takes back what the sender sent.
    EXPECT_EQ(descramble_word(sent, w.prev), w.line) << w.what;

    // NRZI's word step against its bit step, `line` taken as levels.
    unsigned level = static_cast<unsigned>(w.prev) & 1u;
    std::uint64_t decoded = 0;
    for (unsigned i = 0; i < 64; ++i) decoded = (decoded << 1) | nrzi_decode_bit(level, bit_of(w.line, i));
    EXPECT_EQ(nrzi_decode_word(w.line, w.prev), decoded) << w.what << ", NRZI";
  }
}

// NRZI as HDLC codes it: a 1 keeps the level, a 0 changes it.
TEST(Nrzi, AZeroIsAChangeOfLevel) {
  // Levels 1 1 0 0 1 after a level of 0: change, keep, change, keep, change.
  EXPECT_EQ(nrzi_decode_word(std::uint64_t{0xC8} << 56, 0) >> 59, 0b01010u);
}

// The polynomial itself: a single 1 into an empty register comes out at 0,
// then echoes at 12 and 17 and at their sums (worked out apart from this
// code, from s[n] = d[n] ^ s[n-12] ^ s[n-17]).
TEST(Scrambler, ImpulseResponseIsThePolynomials) {
  std::uint32_t reg = 0;
  std::uint64_t out = 0;
  for (unsigned i = 0; i < 64; ++i) out = (out << 1) | scramble_bit(reg, i == 0 ? 1u : 0u);
  EXPECT_EQ(out, 0x8008408028429008u);
}

// Line bits through the decoders of `coding`, bit by bit, from empty
// registers.
std::vector<unsigned> decode(const std::vector<unsigned>& line, const LineCoding& coding) {
  std::vector<unsigned> out;
  std::uint32_t history = 0;
  unsigned level = 0;
  for (const unsigned bit : line) {
    unsigned d = descramble_bit(history, bit);
    if (!coding.descramble) d = bit;
    if (coding.nrzi) d = nrzi_decode_bit(level, d);
    out.push_back(d);
  }
  return out;
}

// What a coding says it implies, against what its decoders do: one line
// error makes spread() wrong bits, none more than reach() bits after it,
// and a line taken inverted inverts the frame only where polarity_on_line().
TEST(LineCoding, ImpliesWhatItsDecodersDo) {
  std::mt19937 rng(17);
  std::vector<unsigned> line(200);
  for (auto& b : line) b = rng() & 1u;
  constexpr std::size_t AT = 60;
  for (unsigned n = 0; n < LineCoding::DECODERS; ++n) {
    const LineCoding coding = LineCoding::of_decoders(n);
    EXPECT_EQ(coding.decoders(), n);
    const std::vector<unsigned> clean = decode(line, coding);

    std::vector<unsigned> hit = line;
    hit[AT] ^= 1u;
    const std::vector<unsigned> wrong = decode(hit, coding);
    unsigned differ = 0;
    std::size_t last = AT;
    for (std::size_t i = 0; i < line.size(); ++i)
      if (wrong[i] != clean[i]) {
        ++differ;
        last = i;
        EXPECT_GE(i, AT) << n;
      }
    EXPECT_EQ(differ, coding.spread()) << n;
    EXPECT_EQ(last - AT, coding.reach()) << n;

    std::vector<unsigned> inverted = line;
    for (auto& b : inverted) b ^= 1u;
    const std::vector<unsigned> seen = decode(inverted, coding);
    for (std::size_t i = MAX_CODING_REACH; i < line.size(); ++i)
      ASSERT_EQ(seen[i] != clean[i], coding.polarity_on_line()) << n << " at " << i;
  }
}

}  // namespace
}  // namespace braxel
