#pragma once
// The receiving half of the sound-card modem: audio from an FM
// discriminator in, line bits out, still scrambled.  In fixed memory, one
// pass, any chunk sizes.
//
//   filter:  a windowed-sinc low-pass (FILTER_CUTOFF of the bit rate, over
//            4 bits) that keeps the data's band and drops the
//            discriminator's noise above it;
//   clock:   a Gardner timing loop at two points a bit, cubic interpolation
//            between the samples, a proportional-integral loop filter whose
//            integral follows the sender's clock within MAX_CLOCK_ERROR;
//   level:   the decision level (DC from a frequency offset) and the
//            amplitude tracked from the decisions themselves;
//   bits:    the sign of each bit centre, with its reliability: the centre's
//            distance from the decision level in units of the amplitude.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace braxel::audio {

// How far the sender's bit clock may stand from 9600 bits/s as the
// receiver's sample clock measures it, either way.
inline constexpr double MAX_CLOCK_ERROR = 0.03;
inline constexpr double FILTER_CUTOFF = 0.6;

struct DemodBit {
  std::uint8_t value;  // 1 for a level above the decision level
  float soft;          // signed reliability: about +-1 on a clean line
  double sample;       // where in the recording (input samples from 0) it was taken
};

class Demodulator {
 public:
  explicit Demodulator(double rate);

  // Takes `n` samples; every bit decided is appended to `out` (at most
  // n / 4 + 1 of them).
  void feed(const float* samples, std::size_t n, std::vector<DemodBit>& out);

  // The receiver's estimate of samples a bit, as the loop has it now.
  double samples_per_bit() const { return period_; }

 private:
  float interpolate(double t) const;
  void strobe(double t, std::vector<DemodBit>& out);

  // The filter, over a history kept twice so that it reads without wrapping.
  std::vector<float> taps_;
  std::vector<float> history_;
  std::size_t pos_ = 0;
  double delay_;  // the filter's delay in samples

  // Filtered samples: the last RING, the newest numbered count_ - 1.
  static constexpr std::size_t RING = 8;
  float filtered_[RING] = {};
  std::uint64_t count_ = 0;

  // Timing: the next point to take (a bit centre or the midpoint before
  // one), in filtered samples.
  double nominal_;
  double period_;
  double next_;
  bool next_is_centre_ = false;
  float mid_ = 0.0f;
  float last_ = 0.0f;
  bool have_last_ = false;

  float level_ = 0.0f;      // the decision level
  float amplitude_ = 0.0f;  // a bit centre's distance from it
  std::uint64_t bits_ = 0;
};

}  // namespace braxel::audio
