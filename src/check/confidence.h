#pragma once
// How sure a good block is.  The 16-bit CRC lets about one damaged frame in
// 65,536 through, so a block whose frame passed its check may still be
// wrong: how likely depends on how often the line damaged frames around it,
// which the fill between frames tells (its bits are known), and on how many
// independent copies agree on the block.
//
// Chances are worked out in integers, the same on every build: BRAXCHK.EXE
// runs on 386s without a coprocessor, and a report must read the same
// wherever it is made.  A Chance is a number of parts of 2^64; what falls
// below 2^-64 (5e-20) counts as nothing, far below anything reported.

#include <cstddef>
#include <cstdint>

#include "frame/frame_scanner.h"

namespace braxel {

using Chance = std::uint64_t;
inline constexpr Chance CHANCE_ONE = ~Chance{0};  // 1, give or take 2^-64

// A good block whose chance of being wrong is above this (1e-6) is
// "unconfirmed".
inline constexpr Chance UNCONFIRMED_ABOVE = 18446744073710;

// `num` / `den` (1 where num >= den; den > 0, below 2^63).
Chance chance_ratio(std::uint64_t num, std::uint64_t den) noexcept;
// a x b.
Chance chance_product(Chance a, Chance b) noexcept;

// The line's bit error rate, from `wrong` of `known` fill bits decoded in
// `coding`.  One line error is coding.spread() wrong decoded bits (three
// behind the descrambler, two behind NRZI, six behind both), so the count
// is divided back to line errors, over the bits known (each
// decoded bit stands for one line bit).  0 where nothing is known.
Chance line_error_rate(unsigned wrong, unsigned known, LineCoding coding) noexcept;

// The wrong fill bits of `f` as sixths of a line error, whatever its line
// coding (a line error is six wrong bits behind both decoders), so that
// frames decoded differently can be pooled: line_error_rate(sixths, known,
// G3RUH_NRZI_CODING) is their rate.
unsigned fill_sixths(const ScannedFrame& f) noexcept;

// The chance that one good copy is wrong at line error rate `rate`.  The
// frame's 4,129 line bits that reach the block behind the descrambler (its
// sync word's last 17, the block, the CRC) come through whole with chance
// w = (1 - rate)^4129, and damaged they pass the CRC with chance about
// (1 - w) / 65536, so a copy that passed is wrong with chance
// d / (d + w), d = (1 - w) / 65536.
Chance copy_wrong_chance(Chance rate) noexcept;

// The chance that a block is wrong when independent copies of it (passes,
// loops), whose lines had the error rates added, passed their checks and
// agree.  Copy i is wrong with copy_wrong_chance(rate i); each other copy
// that agrees with it must have been damaged into the same block, its
// errors exactly those of copy i, at least one bit: chance at most its
// rate.  Any copy may be taken first, so the least of
// copy_wrong_chance(rate i) x the other rates.  0 before the first copy.
class AgreeingCopies {
 public:
  void add(Chance rate) noexcept;
  Chance chance() const noexcept { return copies_ == 0 ? 0 : least_; }
  unsigned copies() const noexcept { return copies_; }

 private:
  unsigned copies_ = 0;
  Chance least_ = CHANCE_ONE;     // over the copies so far
  Chance rates_ = CHANCE_ONE;     // their rates' product
};

// The parts of 2^32 a rate takes in a merge's record of each frame, and
// back: rounded up, so that a line with errors never reads as clean.
constexpr std::uint32_t rate_parts(Chance rate) noexcept {
  return static_cast<std::uint32_t>((rate >> 32) + ((rate & 0xFFFFFFFFu) != 0 ? 1 : 0));
}
constexpr Chance rate_of_parts(std::uint32_t parts) noexcept {
  return parts == 0 ? 0 : (Chance{parts} << 32) - 1;
}

// The chance that a file holds a wrong block: the sum of its blocks'
// chances (no smaller than the true chance, whatever ties the blocks), in
// parts of 2^40: up to 16 million.
class ChanceTotal {
 public:
  static constexpr unsigned SHIFT = 40;
  // More than this (1 in 1,000) and a complete file is not confirmed.
  static constexpr std::uint64_t UNCONFIRMED_ABOVE = 1099511628;
  void add(Chance c) noexcept;
  // Takes back what add(c) added.
  void remove(Chance c) noexcept;
  std::uint64_t parts() const noexcept { return parts_; }
  bool unconfirmed() const noexcept { return parts_ > UNCONFIRMED_ABOVE; }

 private:
  std::uint64_t parts_ = 0;
};

// What a file's good blocks' chances come to: how many are unconfirmed,
// and their sum.
struct BlockChances {
  std::int64_t unconfirmed = 0;
  ChanceTotal total;
  void add(Chance c) noexcept {
    total.add(c);
    if (c > UNCONFIRMED_ABOVE) ++unconfirmed;
  }
  // A block's chance, added before, is `now` instead.
  void replace(Chance before, Chance now) noexcept {
    total.remove(before);
    if (before > UNCONFIRMED_ABOVE) --unconfirmed;
    add(now);
  }
};

// `value` / 2^`shift` (32 <= shift <= 64) in scientific notation with two
// significant digits, "9.3e-4", "1.0e+0", "2.4e+3", or "0": a JSON number
// too.  Writes at most CHANCE_TEXT_LEN characters and a NUL to `out`.
inline constexpr std::size_t CHANCE_TEXT_LEN = 10;
void chance_text(std::uint64_t value, unsigned shift, char* out) noexcept;

// The fill counted around the last few frames of a capture: a rate from
// one frame's fill alone (2,000 bits) is mostly 0 at the rates that matter,
// and a frame's neighbours went through nearly the same line.
class FillWindow {
 public:
  static constexpr std::size_t FRAMES = 8;
  // Frame `f`'s fill joins the window, pushing out the oldest.
  void add(const ScannedFrame& f) noexcept;
  unsigned wrong() const noexcept { return wrong_; }
  unsigned known() const noexcept { return known_; }
  void clear() noexcept { *this = FillWindow(); }

 private:
  std::uint16_t wrongs_[FRAMES] = {};
  std::uint16_t knowns_[FRAMES] = {};
  std::size_t next_ = 0;
  unsigned wrong_ = 0;
  unsigned known_ = 0;
};

}  // namespace braxel
