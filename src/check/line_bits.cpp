#include "check/line_bits.h"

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
  if (form_ == LineForm::soft_s8) {
    // Sizes summed as integers, then added at once: exact either way (far
    // below 2^53), so the mean is the same as one added at a time.
    std::uint64_t sizes = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = static_cast<std::int8_t>(in[i]);
      sizes += static_cast<std::uint64_t>(v < 0 ? -v : v);
      out[i] = v > 0 ? 1 : 0;
    }
    total_ += static_cast<double>(sizes);
    count_ += n;
    return n;
  }
  std::size_t made = 0;
  // A value begun in the piece before.
  while (have_ > 0 && n > 0) {
    partial_[have_++] = *in++;
    --n;
    if (have_ < 4) continue;
    have_ = 0;
    const float v = f32_of(partial_);
    total_ += magnitude(v);
    ++count_;
    out[made++] = v > 0 ? 1 : 0;
  }
  // Whole values straight from the piece, a word at a time: the bit from
  // the word's bits (above zero, and not a NaN), in a loop the compiler runs
  // over many at once; the sizes added in their order, as before.
  const std::size_t whole = n / 4;
  for (std::size_t i = 0; i < whole; ++i) {
    const std::uint32_t w = static_cast<std::uint32_t>(in[4 * i]) | static_cast<std::uint32_t>(in[4 * i + 1]) << 8 |
                            static_cast<std::uint32_t>(in[4 * i + 2]) << 16 |
                            static_cast<std::uint32_t>(in[4 * i + 3]) << 24;
    out[made + i] = w - 1 < 0x7F800000u ? 1 : 0;  // +0 is not above zero, nor is a NaN
  }
  double total = total_;
  for (std::size_t i = 0; i < whole; ++i) total += magnitude(f32_of(in + 4 * i));
  total_ = total;
  count_ += whole;
  made += whole;
  in += 4 * whole;
  n -= 4 * whole;
  for (std::size_t i = 0; i < n; ++i) partial_[have_++] = in[i];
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

void SpanGatherer::take(std::uint64_t line_bit, LineValue value) {
  for (std::size_t j = first_open_; j < count_ && spans_[j].first_bit <= line_bit; ++j) {
    const std::uint64_t at = line_bit - spans_[j].first_bit;
    if (at < spans_[j].bits) spans_[j].out[at] = value;
  }
}

void SpanGatherer::feed(const std::uint8_t* data, std::size_t n) {
  const bool packed = form_ == LineForm::msb_first || form_ == LineForm::lsb_first;
  const std::size_t value_bytes = form_ == LineForm::soft_f32 ? 4 : 1;
  std::size_t i = 0;
  while (i < n) {
    while (first_open_ < count_ && has(first_open_)) {
      ++first_open_;
    }
    if (first_open_ == count_) return;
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
    const std::uint8_t byte = data[i++];
    if (packed) {
      for (unsigned b = 0; b < 8; ++b) {
        const unsigned shift = form_ == LineForm::msb_first ? 7 - b : b;
        take(next_bit_++, (byte >> shift & 1) ? HARD_VALUE : -HARD_VALUE);
      }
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
}

}  // namespace braxel
