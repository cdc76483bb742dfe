#include "audio/demodulator.h"

#include <algorithm>
#include <cmath>

#include "audio/g3ruh.h"

namespace braxel::audio {
namespace {

constexpr double PI = 3.14159265358979323846;

// Loop gains per bit, against the detector's error (about 0.8 a bit of
// timing error, averaged over random data): quick while the lead-in
// settles the loop, then narrow (a noise bandwidth of about 0.4 % of the
// bit rate) for the steadiest clock.
struct LoopGains {
  std::uint64_t until_bit;
  double kp, ki, level;
};
constexpr LoopGains GAINS[] = {
    {64, 0.10, 2.0e-3, 1.0 / 16},
    {1024, 0.05, 5.0e-4, 1.0 / 64},
    {~std::uint64_t{0}, 0.02, 8.0e-5, 1.0 / 256},
};

}  // namespace

Demodulator::Demodulator(double rate) {
  nominal_ = rate / BIT_RATE;
  period_ = nominal_;
  const auto half = static_cast<std::size_t>(std::lround(2.0 * nominal_));
  const std::size_t len = 2 * half + 1;
  const double fc = FILTER_CUTOFF * BIT_RATE / rate;  // cycles a sample
  taps_.resize(len);
  double sum = 0.0;
  for (std::size_t i = 0; i < len; ++i) {
    const double x = static_cast<double>(i) - static_cast<double>(half);
    const double sinc = x == 0.0 ? 2.0 * fc : std::sin(2.0 * PI * fc * x) / (PI * x);
    const double window = 0.54 + 0.46 * std::cos(PI * x / static_cast<double>(half + 1));
    taps_[i] = static_cast<float>(sinc * window);
    sum += sinc * window;
  }
  for (float& t : taps_) t = static_cast<float>(t / sum);
  history_.assign(2 * len, 0.0f);
  delay_ = static_cast<double>(half);
  next_ = 2.0;
}

// Cubic (Catmull-Rom) between the filtered samples around `t`, which the
// caller has made sure are in the ring.
float Demodulator::interpolate(double t) const {
  const auto i = static_cast<std::uint64_t>(t);
  const float mu = static_cast<float>(t - static_cast<double>(i));
  const float y0 = filtered_[(i - 1) % RING];
  const float y1 = filtered_[i % RING];
  const float y2 = filtered_[(i + 1) % RING];
  const float y3 = filtered_[(i + 2) % RING];
  const float a = -0.5f * y0 + 1.5f * y1 - 1.5f * y2 + 0.5f * y3;
  const float b = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
  const float c = 0.5f * (y2 - y0);
  return ((a * mu + b) * mu + c) * mu + y1;
}

void Demodulator::strobe(double t, std::vector<DemodBit>& out) {
  const LoopGains* g = GAINS;
  while (bits_ >= g->until_bit) ++g;
  ++bits_;
  const float v = interpolate(t);
  const float s = v - level_;
  const float a = s >= 0.0f ? 1.0f : -1.0f;
  const auto gl = static_cast<float>(g->level);
  amplitude_ += gl * (std::fabs(s) - amplitude_);
  level_ += 0.5f * gl * (v - level_ - a * amplitude_);

  // Gardner's detector with the decisions standing for the centres: at a
  // change of level, the midpoint lies on the decision level when the
  // centres are right, and past it (towards the new level) when late.
  double e = 0.0;
  if (have_last_ && a != last_ && amplitude_ > 1e-9f)
    e = static_cast<double>((mid_ - level_) * (last_ - a) / (2.0f * amplitude_));
  e = std::clamp(e, -1.0, 1.0);
  period_ += g->ki * e * nominal_;
  period_ = std::clamp(period_, nominal_ * (1.0 - MAX_CLOCK_ERROR), nominal_ * (1.0 + MAX_CLOCK_ERROR));
  next_ = t + 0.5 * period_ + g->kp * e * nominal_;
  next_is_centre_ = false;
  last_ = a;
  have_last_ = true;

  const float soft = amplitude_ > 1e-9f ? s / amplitude_ : 0.0f;
  out.push_back(DemodBit{static_cast<std::uint8_t>(a > 0.0f ? 1 : 0), soft, t - delay_});
}

void Demodulator::feed(const float* samples, std::size_t n, std::vector<DemodBit>& out) {
  const std::size_t len = taps_.size();
  for (std::size_t j = 0; j < n; ++j) {
    history_[pos_] = samples[j];
    history_[pos_ + len] = samples[j];
    pos_ = pos_ + 1 == len ? 0 : pos_ + 1;
    const float* h = history_.data() + pos_;
    float y = 0.0f;
    for (std::size_t k = 0; k < len; ++k) y += taps_[k] * h[k];
    filtered_[count_ % RING] = y;
    ++count_;
    // The points whose four neighbours are now in: at most one a sample,
    // as half a bit is two samples or more.
    while (static_cast<std::uint64_t>(next_) + 2 < count_) {
      if (next_is_centre_) {
        strobe(next_, out);
      } else {
        mid_ = interpolate(next_);
        next_ += 0.5 * period_;
        next_is_centre_ = true;
      }
    }
  }
}

}  // namespace braxel::audio
