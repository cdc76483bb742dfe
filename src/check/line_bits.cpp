#include "check/line_bits.h"

#include <algorithm>
#include <cstring>

namespace braxel {
namespace {

float f32_of(const std::uint8_t* b) {
  const std::uint32_t word = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                             static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  float value;
  std::memcpy(&value, &word, sizeof value);
  // NaN says nothing about the bit.
  return value == value ? value : 0.0f;
}

float magnitude(float v) { return v < 0 ? -v : v; }

LineValue clip(float v) {
  if (v > 127.0f) return 127;
  if (v < -127.0f) return -127;
  // Round half away from zero, so that a small value keeps its sign's side.
  return static_cast<LineValue>(v < 0 ? v - 0.5f : v + 0.5f);
}

}  // namespace

std::size_t SoftSlicer::slice(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  std::size_t made = 0;
  if (form_ == LineForm::soft_s8) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = static_cast<std::int8_t>(in[i]);
      total_ += v < 0 ? -v : v;
      out[made++] = v > 0 ? 1 : 0;
    }
    count_ += n;
    return made;
  }
  for (std::size_t i = 0; i < n; ++i) {
    partial_[have_++] = in[i];
    if (have_ < 4) continue;
    have_ = 0;
    const float v = f32_of(partial_);
    total_ += magnitude(v);
    ++count_;
    out[made++] = v > 0 ? 1 : 0;
  }
  return made;
}

SpanGatherer::SpanGatherer(LineForm form, double mean_size, LineSpan* spans, std::size_t count)
    : form_(form),
      scale_(!is_soft(form) || mean_size <= 0 ? 1.0f : static_cast<float>(HARD_VALUE / mean_size)),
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
      take(next_bit_++, clip(static_cast<float>(static_cast<std::int8_t>(byte)) * scale_));
    } else {
      partial_[have_++] = byte;
      if (have_ == 4) {
        have_ = 0;
        take(next_bit_++, clip(f32_of(partial_) * scale_));
      }
    }
  }
  while (first_open_ < count_ && has(first_open_)) {
    ++first_open_;
  }
  return i;
}

}  // namespace braxel
