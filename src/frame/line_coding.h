#pragma once
// What the line does to a frame's bits on top of the frame itself, written
// once for the scanner, combining, the modulator and the test channel.
//
// The scrambler is the self-synchronising one of 9600-baud packet radio,
// 1 + x^12 + x^17: the sender puts out s[n] = d[n] ^ s[n-12] ^ s[n-17], the
// receiver takes back d[n] = s[n] ^ s[n-12] ^ s[n-17].  Both read the same
// taps off the same register of line bits; a bit step and a word step are
// derived here from the two tap distances, so that no unit writes its own.

#include <cstdint>

namespace braxel {

// --- The scrambler -----------------------------------------------------------------

// The polynomial's two taps: line bits this far back.  The longer is the
// register's length, and how far back a descrambled bit reaches.
inline constexpr unsigned SCRAMBLER_SHORT_TAP = 12;
inline constexpr unsigned SCRAMBLER_LONG_TAP = 17;
inline constexpr std::uint32_t SCRAMBLER_REGISTER = (std::uint32_t{1} << SCRAMBLER_LONG_TAP) - 1;

// The taps' sum for the next `n` line bits (1 <= n <= SCRAMBLER_SHORT_TAP),
// the first of them in bit n - 1, from the register of the line bits before
// them (bit k: the line bit k + 1 back).  Every tap reaches at least
// SCRAMBLER_SHORT_TAP back, so up to that many bits come out of the
// register at once, whichever way the bits run.
constexpr std::uint32_t scrambler_taps(std::uint32_t history, unsigned n = 1) noexcept {
  return ((history >> (SCRAMBLER_SHORT_TAP - n)) ^ (history >> (SCRAMBLER_LONG_TAP - n))) &
         ((std::uint32_t{1} << n) - 1);
}

// The register once the `n` line bits `bits` (the first in bit n - 1) have
// gone through it.
constexpr std::uint32_t scrambler_shift(std::uint32_t history, std::uint32_t bits, unsigned n = 1) noexcept {
  return ((history << n) | bits) & SCRAMBLER_REGISTER;
}

// One data bit onto the line, the sender's step.
constexpr unsigned scramble_bit(std::uint32_t& history, unsigned data) noexcept {
  const unsigned line = (data ^ scrambler_taps(history)) & 1u;
  history = scrambler_shift(history, line);
  return line;
}

// One line bit back to its data bit, the receiver's step.
constexpr unsigned descramble_bit(std::uint32_t& history, unsigned line) noexcept {
  const unsigned data = (line ^ scrambler_taps(history)) & 1u;
  history = scrambler_shift(history, line & 1u);
  return data;
}

// The taps' sum for each of the 64 line bits of `line` (the first in the
// most significant bit), `prev` the 64 line bits before them: the taps
// reach into `prev` only, so a word is descrambled in three operations.
constexpr std::uint64_t scrambler_taps_word(std::uint64_t line, std::uint64_t prev) noexcept {
  return ((prev << (64 - SCRAMBLER_SHORT_TAP)) | (line >> SCRAMBLER_SHORT_TAP)) ^
         ((prev << (64 - SCRAMBLER_LONG_TAP)) | (line >> SCRAMBLER_LONG_TAP));
}

constexpr std::uint64_t descramble_word(std::uint64_t line, std::uint64_t prev) noexcept {
  return line ^ scrambler_taps_word(line, prev);
}

// --- NRZI ------------------------------------------------------------------------------
// As HDLC codes it: a 0 changes the level, a 1 keeps it.

// One level back to its bit, `level_prev` the level before (then this one).
constexpr unsigned nrzi_decode_bit(unsigned& level_prev, unsigned level) noexcept {
  const unsigned bit = (level ^ level_prev ^ 1u) & 1u;
  level_prev = level & 1u;
  return bit;
}

// 64 levels (the first in the most significant bit) back to their bits,
// `prev` the 64 levels before.
constexpr std::uint64_t nrzi_decode_word(std::uint64_t level, std::uint64_t prev) noexcept {
  return ~(level ^ ((prev << 63) | (level >> 1)));
}

}  // namespace braxel
