#pragma once
// What the line does to a frame's bits on top of the frame itself, written
// once for the scanner, combining, the modulator and the test channel: how
// a capture holds the line bits, the line coding a frame went out in and
// came back through, and the decoders' steps.
//
// The scrambler is the self-synchronising one of 9600-baud packet radio,
// 1 + x^12 + x^17: the sender puts out s[n] = d[n] ^ s[n-12] ^ s[n-17], the
// receiver takes back d[n] = s[n] ^ s[n-12] ^ s[n-17].  Both read the same
// taps off the same register of line bits; a bit step and a word step are
// derived here from the two tap distances, so that no unit writes its own.

#include <cstdint>

namespace braxel {

// How the capture's bytes hold the line bits.
enum class BitPacking {
  msb_first,  // eight line bits a byte, the first in the most significant bit
  lsb_first,  // eight line bits a byte, the first in the least significant bit
  unpacked,   // one line bit a byte, in its least significant bit
};

enum class Polarity { normal, inverted };
enum class BitOrder { msb_first, lsb_first };  // of the frame's bytes

// How a frame's bits stood on the line, undone in this order: the G3RUH
// scrambler (below), then NRZI, then the polarity (inverted: the decoded
// bits complemented), then the bit order of the frame's bytes.  The first
// two are the decoders a capture is read through; the last two are found
// per frame from its sync word.
struct LineCoding {
  bool descramble = false;
  bool nrzi = false;
  Polarity polarity = Polarity::normal;
  BitOrder order = BitOrder::msb_first;

  // The decoders' four settings, numbered in the order the scanner tries
  // them: plain, the scrambler, NRZI, the scrambler then NRZI.
  static constexpr unsigned DECODERS = 4;
  constexpr unsigned decoders() const noexcept { return (descramble ? 1u : 0u) + (nrzi ? 2u : 0u); }
  static constexpr LineCoding of_decoders(unsigned n) noexcept { return LineCoding{(n & 1u) != 0, (n & 2u) != 0}; }
  constexpr bool same_decoders(const LineCoding& o) const noexcept {
    return descramble == o.descramble && nrzi == o.nrzi;
  }

  // Wrong decoded bits one line error makes: three behind the descrambler
  // (the bit and its two taps), twice as many behind NRZI (each bit and
  // the next), six behind both.
  constexpr unsigned spread() const noexcept { return (descramble ? 3u : 1u) * (nrzi ? 2u : 1u); }
  // Line bits before a decoded bit that it still depends on.
  constexpr unsigned reach() const noexcept;
  // Whether a frame's polarity is its line bits': without NRZI an inverted
  // frame's line bits are the complement of a normal one's, the scrambler
  // being linear.  NRZI reads only changes of level, which inverting the
  // line leaves as they were: there a line taken inverted reads normal,
  // and an inverted frame was inverted before it was coded.
  constexpr bool polarity_on_line() const noexcept { return !nrzi; }

  friend constexpr bool operator==(const LineCoding&, const LineCoding&) = default;
};

// The decoders' settings by name.
inline constexpr LineCoding PLAIN_CODING{};
inline constexpr LineCoding G3RUH_CODING{true, false};
inline constexpr LineCoding NRZI_CODING{false, true};
inline constexpr LineCoding G3RUH_NRZI_CODING{true, true};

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

constexpr unsigned LineCoding::reach() const noexcept {
  return (descramble ? SCRAMBLER_LONG_TAP : 0u) + (nrzi ? 1u : 0u);
}
// The most of any coding.
inline constexpr unsigned MAX_CODING_REACH = G3RUH_NRZI_CODING.reach();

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
