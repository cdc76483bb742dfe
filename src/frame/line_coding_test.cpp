#include "frame/line_coding.h"

#include <gtest/gtest.h>

#include <cstdint>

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

}  // namespace
}  // namespace braxel
