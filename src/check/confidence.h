#pragma once
// How sure a good block is.  The 16-bit CRC lets about one damaged frame in
// 65,536 through, so a block whose frame passed its check may still be
// wrong: how likely depends on how often the line damaged frames around it,
// which the frame's own fill bytes tell (their bits are known), and on how
// many independent copies agree on the block.

#include <cstddef>
#include <cstdint>

#include "check/combine.h"

namespace braxel {

// A good block whose chance of being wrong is above this is "unconfirmed".
inline constexpr double UNCONFIRMED_ABOVE = 1e-6;

// Bits of `len` decoded fill bytes (polarity and bit order undone) that are
// not the fill byte's.
unsigned fill_bit_errors(const std::uint8_t* fill, std::size_t len) noexcept;

// The line's bit error rate, from `wrong` of `known` decoded fill bits.  One
// line error is three wrong decoded bits behind the descrambler, two behind
// NRZI and six behind both, so the count is divided back to line errors;
// the rate is their number over the known bits (each decoded bit stands for
// one line bit).
double line_error_rate(unsigned wrong, std::size_t known, const CopyCoding& coding) noexcept;

// The chance that a good block is wrong, at line error rate `rate`, when
// `copies` independent copies (passes, loops) carry it and pass their
// checks.  A copy of the frame's 4,129 line bits that reach the block comes
// through whole with chance (1 - rate)^4129 and passes damaged with chance
// (1 - (1 - rate)^4129) / 65536, so one copy is wrong with chance
// q = damaged / (damaged + whole).  Each further copy that agrees must have
// been damaged into the same block: its line errors exactly those of the
// first, at least one bit, chance at most `rate`.  So at most q
// rate^(copies - 1).  0 for `copies` = 0 or `rate` <= 0.
double block_wrong_chance(double rate, unsigned copies) noexcept;

}  // namespace braxel
