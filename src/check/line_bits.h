#pragma once
// The line bits of a capture, in the forms receivers save them: packed eight
// a byte (either bit first), one a byte, or soft decisions (one value a line
// bit, its sign the bit and its size how sure the demodulator was).  The
// scanner reads hard bits; combining damaged copies of a frame reads the
// line values of chosen spans of a capture again, soft where the capture
// has them.

#include <cstddef>
#include <cstdint>

#include "frame/line_coding.h"

namespace braxel {

// Soft decisions as a capture holds them, one value a line bit.
enum class SoftValues {
  none,  // hard bits
  f32,   // one little-endian IEEE 754 single, > 0 means 1
  s8,    // one signed byte, > 0 means 1
};

// The form of a capture's line bits: hard bits in one of the packings the
// scanner reads, or soft values, which the scanner reads sliced to hard
// bits one a byte (BitPacking::unpacked).
struct LineForm {
  BitPacking packing = BitPacking::msb_first;
  SoftValues soft = SoftValues::none;
  friend constexpr bool operator==(const LineForm&, const LineForm&) = default;

  static const LineForm msb_first, lsb_first, unpacked, soft_f32, soft_s8;
};
inline constexpr LineForm LineForm::msb_first{BitPacking::msb_first};
inline constexpr LineForm LineForm::lsb_first{BitPacking::lsb_first};
inline constexpr LineForm LineForm::unpacked{BitPacking::unpacked};
inline constexpr LineForm LineForm::soft_f32{BitPacking::unpacked, SoftValues::f32};
inline constexpr LineForm LineForm::soft_s8{BitPacking::unpacked, SoftValues::s8};

inline bool is_soft(LineForm form) { return form.soft != SoftValues::none; }

// A line value as combining takes it: positive means 1, and the larger its
// size the surer the bit.  A hard bit is +-HARD_VALUE.
using LineValue = std::int8_t;
inline constexpr LineValue HARD_VALUE = 32;

// Turns the bytes of a soft capture, fed in pieces of any size (a value may
// straddle two pieces), into the one-bit-a-byte form the scanner reads, and
// learns the values' typical size on the way, so that a later reading can
// put them on one scale.  The typical size is the median of the values'
// sizes, not their mean: one huge value (a receiver's click, an overflowed
// sample) would set a mean, and with it every other value's weight.  Values
// that are not finite numbers, and zeros, say nothing of the bit and are
// left out of it.
class SoftSlicer {
 public:
  explicit SoftSlicer(LineForm form) : form_(form) {}
  // Writes one hard bit a byte at `out` for every whole value in the `n`
  // bytes at `in` (with what an earlier call left over) and returns how many
  // it wrote: at most n for soft_s8, n / 4 + 1 for soft_f32.
  std::size_t slice(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
  // The median size of the values seen (to within an eighth for soft_f32),
  // 0 before the first.
  double typical_size() const;

  // Sizes are counted in bins: a float's exponent and its two leading
  // fraction bits (soft_f32), or the size itself (soft_s8).
  static constexpr std::size_t SIZE_BINS = 1024;

 private:
  void count_size(const std::uint8_t* value);

  LineForm form_;
  std::uint8_t partial_[4] = {};
  std::size_t have_ = 0;
  std::uint32_t bins_[SIZE_BINS] = {};
  std::uint64_t counted_ = 0;
};

// One span of line bits wanted from a capture: `bits` values from line bit
// `first_bit` on, into `out`, or, where `packed` is given instead, the hard
// bits alone, eight a byte with the first in the most significant bit
// ((bits + 7) / 8 bytes): a hard capture's copy takes an eighth of the
// memory that way.
struct LineSpan {
  std::uint64_t first_bit;
  std::uint32_t bits;
  LineValue* out;
  std::uint8_t* packed = nullptr;
};

// Collects the values of the spans while a capture is read again from its
// start.  The spans come sorted by first_bit and may overlap.  Soft values
// are put on the scale where `typical_size` (SoftSlicer's, from the first
// reading) becomes HARD_VALUE, and clipped there: a value far larger than a
// typical bit's is a click or a fault of the receiver more often than a
// surer bit, and must not outvote the other copies.  A value that is not a
// finite number counts as 0 (nothing known).
class SpanGatherer {
 public:
  SpanGatherer(LineForm form, double typical_size, LineSpan* spans, std::size_t count);
  // Takes the capture's next `n` bytes, up to where the last span is
  // complete, and says how many it took: the rest are for spans given
  // later by want().
  std::size_t feed(const std::uint8_t* data, std::size_t n);
  // Every span has all its values (the capture may end before some).
  bool complete() const { return first_open_ == count_; }
  // Whether span `i` has all its values.
  bool has(std::size_t i) const;
  // New spans to fill from where the reading stands, none of them before
  // position(): a capture read once for several lists of spans in turn.
  void want(LineSpan* spans, std::size_t count);
  // The line bit the next byte fed starts with (or ends, for a soft value
  // split between two feeds).
  std::uint64_t position() const { return next_bit_; }

 private:
  void take(std::uint64_t line_bit, LineValue value);
  void take8(std::uint64_t line_bit, unsigned msb_byte);
  std::size_t copy_run(const std::uint8_t* data, std::size_t n);

  LineForm form_;
  double scale_;
  LineSpan* spans_;
  std::size_t count_;
  std::size_t first_open_ = 0;  // spans before it are full
  std::uint64_t next_bit_ = 0;  // the line bit the next byte starts with
  std::uint8_t partial_[4] = {};
  std::size_t have_ = 0;
};

}  // namespace braxel
