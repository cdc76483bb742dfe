#include "check/line_bits.h"

#include <algorithm>
#include <cstring>

namespace braxel {
namespace {

std::uint32_t word_of(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

bool finite_word(std::uint32_t word) { return (word & 0x7F800000u) != 0x7F800000u; }

// The value, or 0 where it is not a finite number: it says nothing of the bit.
float f32_of(const std::uint8_t* b) {
  const std::uint32_t word = word_of(b);
  if (!finite_word(word)) return 0.0f;
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

// Rounded to the nearest whole value and clipped at the nominal size: in
// double, where no finite float times a finite scale overflows, and
// compared before it is converted.
LineValue clip(double v) {
  if (!(v == v)) return 0;
  if (v >= HARD_VALUE) return HARD_VALUE;
  if (v <= -HARD_VALUE) return -HARD_VALUE;
  // Round half away from zero, so that a small value keeps its sign's side.
  return static_cast<LineValue>(v < 0 ? v - 0.5 : v + 0.5);
}

// The size a bin of soft_f32 sizes stands for: the middle of its range.
double bin_size(std::size_t bin) {
  const auto word = static_cast<std::uint32_t>((bin << 21) | (1u << 20));
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

}  // namespace

void SoftSlicer::count_size(const std::uint8_t* value) {
  std::size_t bin = 0;
  if (form_ == LineForm::soft_s8) {
    const int v = static_cast<std::int8_t>(value[0]);
    bin = static_cast<std::size_t>(v < 0 ? -v : v);
  } else {
    const std::uint32_t word = word_of(value) & 0x7FFFFFFFu;
    if (!finite_word(word)) return;
    bin = word >> 21;
    if (word == 0) return;
  }
  if (bin == 0 && form_ == LineForm::soft_s8) return;
  ++bins_[bin];
  ++counted_;
}

double SoftSlicer::typical_size() const {
  if (counted_ == 0) return 0;
  std::uint64_t below = 0;
  const std::uint64_t half = (counted_ + 1) / 2;
  for (std::size_t bin = 0; bin < SIZE_BINS; ++bin) {
    below += bins_[bin];
    if (below >= half) return form_ == LineForm::soft_s8 ? static_cast<double>(bin) : bin_size(bin);
  }
  return 0;
}

std::size_t SoftSlicer::slice(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  if (form_ == LineForm::soft_s8) {
    for (std::size_t i = 0; i < n; ++i) {
      count_size(in + i);
      out[i] = static_cast<std::int8_t>(in[i]) > 0 ? 1 : 0;
    }
    return n;
  }
  std::size_t made = 0;
  // A value begun in the piece before.
  while (have_ > 0 && n > 0) {
    partial_[have_++] = *in++;
    --n;
    if (have_ < 4) continue;
    have_ = 0;
    count_size(partial_);
    out[made++] = word_of(partial_) - 1 < 0x7F800000u ? 1 : 0;
  }
  // Whole values straight from the piece, a word at a time: the bit from
  // the word's bits, in a loop the compiler runs over many at once.  Above
  // zero is a 1 (+inf too); +0, negatives and NaNs are 0.
  const std::size_t whole = n / 4;
  for (std::size_t i = 0; i < whole; ++i) out[made + i] = word_of(in + 4 * i) - 1 < 0x7F800000u ? 1 : 0;
  for (std::size_t i = 0; i < whole; ++i) count_size(in + 4 * i);
  made += whole;
  in += 4 * whole;
  n -= 4 * whole;
  for (std::size_t i = 0; i < n; ++i) partial_[have_++] = in[i];
  return made;
}

namespace {

// The scale a typical size is put on HARD_VALUE with, held where a product
// of it and any finite float is finite.
double scale_for(LineForm form, double typical_size) {
  if (!is_soft(form) || !(typical_size > 0)) return 1.0;
  const double scale = HARD_VALUE / typical_size;
  return scale > 0x1p200 ? 0x1p200 : scale;
}

}  // namespace

SpanGatherer::SpanGatherer(LineForm form, double typical_size, LineSpan* spans, std::size_t count)
    : form_(form),
      scale_(scale_for(form, typical_size)),
      spans_(spans),
      count_(count) {}

bool SpanGatherer::has(std::size_t i) const {
  return next_bit_ >= spans_[i].first_bit + spans_[i].bits;
}

void SpanGatherer::want(LineSpan* spans, std::size_t count) {
  spans_ = spans;
  count_ = count;
  first_open_ = 0;
}

namespace {

void put_bit(std::uint8_t* packed, std::uint64_t at, bool one) {
  const auto mask = static_cast<std::uint8_t>(0x80u >> (at & 7));
  std::uint8_t& byte = packed[at >> 3];
  byte = static_cast<std::uint8_t>(one ? byte | mask : byte & ~mask);
}

}  // namespace

void SpanGatherer::take(std::uint64_t line_bit, LineValue value) {
  for (std::size_t j = first_open_; j < count_ && spans_[j].first_bit <= line_bit; ++j) {
    const std::uint64_t at = line_bit - spans_[j].first_bit;
    if (at >= spans_[j].bits) continue;
    if (spans_[j].packed != nullptr) {
      put_bit(spans_[j].packed, at, value > 0);
    } else {
      spans_[j].out[at] = value;
    }
  }
}

// Eight hard line bits from `line_bit` on, the first in the most
// significant bit: a byte at a time into packed spans that hold all eight,
// where nearly every byte of a copy goes.
void SpanGatherer::take8(std::uint64_t line_bit, unsigned msb_byte) {
  for (std::size_t j = first_open_; j < count_ && spans_[j].first_bit < line_bit + 8; ++j) {
    const LineSpan& s = spans_[j];
    if (s.packed != nullptr && line_bit >= s.first_bit && line_bit - s.first_bit + 8 <= s.bits) {
      const std::uint64_t at = line_bit - s.first_bit;
      const unsigned shift = static_cast<unsigned>(at & 7);
      std::uint8_t* to = s.packed + (at >> 3);
      if (shift == 0) {
        to[0] = static_cast<std::uint8_t>(msb_byte);
      } else {
        to[0] = static_cast<std::uint8_t>((to[0] & ~(0xFFu >> shift)) | (msb_byte >> shift));
        to[1] = static_cast<std::uint8_t>((to[1] & (0xFFu >> shift)) | (msb_byte << (8 - shift)));
      }
      continue;
    }
    for (unsigned b = 0; b < 8; ++b) {
      const std::uint64_t bit = line_bit + b;
      if (bit < s.first_bit || bit - s.first_bit >= s.bits) continue;
      const bool one = (msb_byte >> (7 - b)) & 1u;
      if (s.packed != nullptr) {
        put_bit(s.packed, bit - s.first_bit, one);
      } else {
        s.out[bit - s.first_bit] = one ? HARD_VALUE : -HARD_VALUE;
      }
    }
  }
}

namespace {

struct Reversed {
  std::uint8_t of[256];
  constexpr Reversed() : of() {
    for (unsigned v = 0; v < 256; ++v) {
      unsigned r = 0;
      for (unsigned b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
      of[v] = static_cast<std::uint8_t>(r);
    }
  }
};
constexpr Reversed REVERSED;

}  // namespace

std::size_t SpanGatherer::copy_run(const std::uint8_t* data, std::size_t n) {
  const LineSpan& s = spans_[first_open_];
  if (s.packed == nullptr || next_bit_ < s.first_bit) return 0;
  const std::uint64_t at = next_bit_ - s.first_bit;
  std::uint64_t bytes = (s.bits - at) / 8;
  // Only where no other span wants these bits (spans may overlap).
  if (first_open_ + 1 < count_) {
    const std::uint64_t next = spans_[first_open_ + 1].first_bit;
    bytes = next <= next_bit_ ? 0 : std::min<std::uint64_t>(bytes, (next - next_bit_) / 8);
  }
  const std::size_t k_end = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, n));
  if (k_end == 0) return 0;
  const bool reverse = form_ == LineForm::lsb_first;
  std::uint8_t* to = s.packed + (at >> 3);
  const unsigned shift = static_cast<unsigned>(at & 7);
  if (shift == 0) {
    for (std::size_t k = 0; k < k_end; ++k) to[k] = reverse ? REVERSED.of[data[k]] : data[k];
  } else {
    unsigned carry = to[0] & ~(0xFFu >> shift) & 0xFFu;
    for (std::size_t k = 0; k < k_end; ++k) {
      const unsigned m = reverse ? REVERSED.of[data[k]] : data[k];
      to[k] = static_cast<std::uint8_t>(carry | (m >> shift));
      carry = (m << (8 - shift)) & 0xFFu;
    }
    to[k_end] = static_cast<std::uint8_t>((to[k_end] & (0xFFu >> shift)) | carry);
  }
  next_bit_ += 8 * k_end;
  return k_end;
}

std::size_t SpanGatherer::feed(const std::uint8_t* data, std::size_t n) {
  const bool packed = form_ == LineForm::msb_first || form_ == LineForm::lsb_first;
  const std::size_t value_bytes = form_ == LineForm::soft_f32 ? 4 : 1;
  std::size_t i = 0;
  while (i < n) {
    while (first_open_ < count_ && has(first_open_)) {
      ++first_open_;
    }
    if (first_open_ == count_) return i;
    // Skip what no span wants, whole bytes (or values) at a time.
    const std::uint64_t target = spans_[first_open_].first_bit;
    if (have_ == 0 && next_bit_ < target) {
      const std::uint64_t values = target - next_bit_;
      const std::uint64_t bytes = packed ? values / 8 : values * value_bytes;
      if (bytes > 0) {
        const std::size_t skip = bytes < n - i ? static_cast<std::size_t>(bytes) : n - i;
        i += skip;
        next_bit_ += packed ? skip * 8 : skip / value_bytes;
        have_ = packed ? 0 : skip % value_bytes;
        if (have_) std::memcpy(partial_, data + i - have_, have_);
        continue;
      }
    }
    if (packed) {
      // Most bytes go into one span alone, and are copied a run at a time.
      const std::size_t run = copy_run(data + i, n - i);
      if (run > 0) {
        i += run;
        continue;
      }
    }
    const std::uint8_t byte = data[i++];
    if (packed) {
      take8(next_bit_, form_ == LineForm::lsb_first ? REVERSED.of[byte] : byte);
      next_bit_ += 8;
    } else if (form_ == LineForm::unpacked) {
      take(next_bit_++, (byte & 1) ? HARD_VALUE : -HARD_VALUE);
    } else if (form_ == LineForm::soft_s8) {
      take(next_bit_++, clip(static_cast<double>(static_cast<std::int8_t>(byte)) * scale_));
    } else {
      partial_[have_++] = byte;
      if (have_ == 4) {
        have_ = 0;
        take(next_bit_++, clip(static_cast<double>(f32_of(partial_)) * scale_));
      }
    }
  }
  while (first_open_ < count_ && has(first_open_)) {
    ++first_open_;
  }
  return i;
}

}  // namespace braxel
