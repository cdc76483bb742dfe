#include "audio/demodulator.h"

#include <algorithm>
#include <cmath>

#include "audio/g3ruh.h"

namespace braxel::audio {
namespace {

constexpr double PI = 3.14159265358979323846;

// Loop gains per bit, against the detector's error (about 0.8 a bit of
// timing error, averaged over random data): quick while the loop looks for
// the signal, then narrow (a noise bandwidth of about 0.4 % of the bit
// rate) for the steadiest clock.  `memory`: the bits the baseline fit
// weighs (its forgetting factor is 1 - 1 / memory).
struct StageGains {
  double kp, ki, memory;
};
constexpr StageGains GAINS[] = {
    {0.10, 2.0e-3, 128},   // acquire
    {0.05, 5.0e-4, 512},   // settle
    {0.02, 8.0e-5, 2048},  // track
};

// The lock: the running mean of the centres' squared distance from where
// the fit puts them, in amplitudes.  On a signal it stays under 0.1 (0.04
// at Eb/N0 11 dB through an FM receiver, 0.09 at most over 64 bits at
// 10 dB); on the discriminator's noise alone, which the fit follows in part,
// it stands near 0.4 and seldom dips under 0.3.
constexpr double LOCKED_NOISE = 0.15;
constexpr double LOST_NOISE = 0.25;
constexpr double NOISE_BITS = 64;
constexpr std::uint64_t LOCK_BITS = 64;      // locked this long: settle
constexpr std::uint64_t SETTLE_BITS = 1024;  // settled this long: track
constexpr std::uint64_t LOST_BITS = 256;     // lost this long: acquire again
// Scrambled data has as many ones as zeros: a running mean of the
// decisions (+-1) over BALANCE_BITS that leaves +-MAX_IMBALANCE is a loop
// holding the clock or the baseline off the eye.  By chance (a standard
// deviation of 0.044) it never does.
constexpr double BALANCE_BITS = 256;
constexpr double MAX_IMBALANCE = 0.3;
constexpr std::uint64_t RESTART_BITS = 512;  // the least between restarts
constexpr std::uint64_t FIRST_START = 32;    // the samples' statistics first taken
constexpr std::uint64_t CLOCK_RESET_BITS = 4096;  // no lock this long: the clock to nominal
constexpr std::uint64_t MEAN_BITS = 256;           // the samples' mean and power

// Mains hum, either kind, and its harmonics that a rectifier makes.
constexpr double HUM_HZ[Demodulator::HUMS] = {50, 100, 150, 60, 120, 180};
// The droop bank: two cascades of three one-pole low-passes, at corners
// that span the couplings radios and sound cards have (tens to some
// hundreds of hertz, one or two poles).  A high-pass leaves a run of equal
// bits drooping by the low-passed data; weighted sums of these states
// follow it.
constexpr double DROOP_HZ[2] = {100, 300};
constexpr double MAX_TRACE = 1e4;  // the fit's matrix, held from winding up

constexpr std::size_t DROOP = 1 + 2 * Demodulator::HUMS;
constexpr std::size_t PREVIOUS = DROOP + Demodulator::DROOPS;  // the last two decisions
constexpr std::size_t NEXT = PREVIOUS + 2;
constexpr std::size_t AMPLITUDE = NEXT + 1;
static_assert(AMPLITUDE + 1 == Demodulator::TERMS);

}  // namespace

Demodulator::Demodulator(double rate) : rate_(rate) {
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
  for (std::size_t i = 0; i < HUMS; ++i) hum_step_[i] = 2.0 * PI * HUM_HZ[i] / rate;
  static_assert(HUM_HZ[1] == 2 * HUM_HZ[0] && HUM_HZ[2] == 3 * HUM_HZ[0] && HUM_HZ[4] == 2 * HUM_HZ[3] &&
                HUM_HZ[5] == 3 * HUM_HZ[3]);
  for (std::size_t i = 0; i < DROOPS; ++i)
    droop_gain_[i] = 1.0 - std::exp(-2.0 * PI * DROOP_HZ[i / 3] / BIT_RATE);
  restart(true);
  restarts_ = 0;
}

// The fit started again from the samples' own mean and spread: scrambled
// NRZ is DC-free, so its mean is the baseline and its spread the
// amplitude, whatever the decisions have made of them.
void Demodulator::restart(bool keep_clock) {
  std::fill(std::begin(w_), std::end(w_), 0.0);
  w_[0] = mean_;
  w_[AMPLITUDE] = std::sqrt(std::max(power_ - mean_ * mean_, 0.0));
  for (std::size_t i = 0; i < TERMS; ++i)
    for (std::size_t j = 0; j < TERMS; ++j) p_[i][j] = i == j ? 1.0 : 0.0;
  std::fill(std::begin(droop_), std::end(droop_), 0.0);
  if (!keep_clock) period_ = nominal_;
  at_limit_ = 0;
  balance_ = 0.0;
  noise_ = 1.0;
  since_start_ = 0;
  ++restarts_;
  set_stage(LoopStage::acquire);
}

void Demodulator::set_stage(LoopStage s) {
  stage_ = s;
  stage_bits_ = 0;
  good_run_ = 0;
  bad_run_ = 0;
}

double Demodulator::baseline(const double* x) const {
  double b = 0.0;
  for (std::size_t i = 0; i < AMPLITUDE; ++i) b += w_[i] * x[i];
  return b;
}

// Recursive least squares of the centre `v` on its terms `x`, whose last
// (the amplitude's) is its decision.
void Demodulator::fit(const double* x, double v, double memory) {
  const double lambda = 1.0 - 1.0 / memory;
  double px[TERMS];
  double xpx = 0.0;
  for (std::size_t i = 0; i < TERMS; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < TERMS; ++j) sum += p_[i][j] * x[j];
    px[i] = sum;
    xpx += x[i] * sum;
  }
  double e = v;
  for (std::size_t i = 0; i < TERMS; ++i) e -= w_[i] * x[i];
  if (!(xpx >= 0.0)) {
    // Rounding has cost the matrix its positive definiteness (it is kept
    // symmetric below, which is what holds it off): start it again, the
    // weights kept.
    for (std::size_t i = 0; i < TERMS; ++i)
      for (std::size_t j = 0; j < TERMS; ++j) p_[i][j] = i == j ? 1.0 : 0.0;
    return;
  }
  const double inv = 1.0 / (lambda + xpx);
  const double forget = 1.0 / lambda;
  double trace = 0.0;
  // Each pair once, so that the matrix stays symmetric: updated in full,
  // rounding makes it drift apart from its transpose, and within a minute
  // of a clean line the fit diverges.
  for (std::size_t i = 0; i < TERMS; ++i) {
    w_[i] += px[i] * inv * e;
    const double ki = px[i] * inv;
    for (std::size_t j = i; j < TERMS; ++j) p_[i][j] = p_[j][i] = (p_[i][j] - ki * px[j]) * forget;
    trace += p_[i][i];
  }
  // Terms the signal leaves still (the droop bank on a line of equal
  // decisions, as silence gives) would let the matrix grow without bound.
  if (trace > MAX_TRACE)
    for (auto& row : p_)
      for (double& q : row) q *= MAX_TRACE / trace;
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

// Each centre is decided when the next one is in, so that the pulse that
// reaches back from it (a narrow low-pass's, about a third of the
// amplitude at 3 kHz) is taken away too; the timing loop works on a first
// decision taken at once.
void Demodulator::strobe(double t, std::vector<DemodBit>& out) {
  const StageGains& g = GAINS[static_cast<std::size_t>(stage_)];
  ++bits_;
  const double v = interpolate(t);
  const double w = 1.0 / static_cast<double>(std::min(bits_, MEAN_BITS));
  mean_ += w * (v - mean_);
  power_ += w * (v * v - power_);
  if (bits_ == FIRST_START) {
    restart(true);
    restarts_ = 0;
  }

  double x[TERMS];
  x[0] = 1.0;
  // Each mains frequency's harmonics from its fundamental, by complex
  // multiplication: two calls of sin and cos a bit rather than six.
  for (std::size_t i = 0; i < HUMS; i += 3) {
    const double c1 = std::cos(hum_step_[i] * t), s1 = std::sin(hum_step_[i] * t);
    const double c2 = c1 * c1 - s1 * s1, s2 = 2 * c1 * s1;
    const double c3 = c2 * c1 - s2 * s1, s3 = s2 * c1 + c2 * s1;
    const double h[6] = {c1, s1, c2, s2, c3, s3};
    std::copy(h, h + 6, x + 1 + 2 * i);
  }
  for (std::size_t i = 0; i < DROOPS; ++i) x[DROOP + i] = droop_[i];
  x[PREVIOUS] = last_;
  x[PREVIOUS + 1] = pending_ ? decided_ : 0.0;
  x[NEXT] = 0.0;
  x[AMPLITUDE] = 0.0;
  const double base = baseline(x);
  const double amplitude = w_[AMPLITUDE];
  const double a = v - base >= 0.0 ? 1.0 : -1.0;

  // Gardner's detector with the decisions standing for the centres: at a
  // change of level, the midpoint lies on the baseline (without the
  // neighbours' tails, which belong to the centres) when the centres are
  // right, and past it (towards the new level) when late.
  double e = 0.0;
  if (have_last_ && a != last_ && amplitude > 1e-9) {
    const double mid_base = base - w_[PREVIOUS] * x[PREVIOUS] - w_[PREVIOUS + 1] * x[PREVIOUS + 1];
    e = (static_cast<double>(mid_) - mid_base) * (last_ - a) / (2.0 * amplitude);
  }
  e = std::clamp(e, -1.0, 1.0);
  period_ += g.ki * e * nominal_;
  period_ = std::clamp(period_, nominal_ * (1.0 - MAX_CLOCK_ERROR), nominal_ * (1.0 + MAX_CLOCK_ERROR));
  at_limit_ = std::fabs(period_ - nominal_) >= nominal_ * MAX_CLOCK_ERROR * 0.999 ? at_limit_ + 1 : 0;
  next_ = t + 0.5 * period_ + g.kp * e * nominal_;
  next_is_centre_ = false;
  last_ = a;
  have_last_ = true;

  if (pending_) decide(a, out);
  // This centre waits for the next, its terms brought up to date with the
  // decision just taken.
  std::copy(std::begin(x), std::end(x), pending_x_);
  for (std::size_t i = 0; i < DROOPS; ++i) pending_x_[DROOP + i] = droop_[i];
  pending_x_[PREVIOUS] = pending_ ? decided_ : 0.0;
  pending_x_[PREVIOUS + 1] = before_;
  pending_v_ = v;
  pending_t_ = t;
  pending_ = true;
  update_stage();
}

// The centre waiting, decided with the next one's first decision `next`.
void Demodulator::decide(double next, std::vector<DemodBit>& out) {
  const StageGains& g = GAINS[static_cast<std::size_t>(stage_)];
  ++since_start_;
  ++stage_bits_;
  double* x = pending_x_;
  x[NEXT] = next;
  const double amplitude = w_[AMPLITUDE];
  const double s = pending_v_ - baseline(x);
  const double a = s >= 0.0 ? 1.0 : -1.0;
  const double soft = amplitude > 1e-9 ? std::clamp(s / amplitude, -1.0, 1.0) : 0.0;
  out.push_back(DemodBit{static_cast<std::uint8_t>(a > 0.0 ? 1 : 0), static_cast<float>(soft), pending_t_ - delay_});

  // The lock, from where this centre stood against where the fit put it.
  const double r = amplitude > 1e-9 ? std::min(std::fabs(s - a * amplitude) / amplitude, 4.0) : 4.0;
  noise_ += (r * r - noise_) / NOISE_BITS;
  balance_ += (a - balance_) / BALANCE_BITS;
  if (stage_ != LoopStage::acquire) {
    ++locked_;
    sum_amplitude_ += amplitude;
    sum_amplitude2_ += amplitude * amplitude;
    sum_noise_ += (s - a * amplitude) * (s - a * amplitude);
    sum_dc_ += w_[0];
    sum_rate_ += period_;
  }

  x[AMPLITUDE] = a;
  fit(x, pending_v_, g.memory);
  for (std::size_t i = 0; i < DROOPS; ++i) {
    const double in = i % 3 == 0 ? a : droop_[i - 1];
    droop_[i] += droop_gain_[i] * (in - droop_[i]);
  }
  before_ = decided_;
  decided_ = a;
}

void Demodulator::update_stage() {
  good_run_ = noise_ < LOCKED_NOISE ? good_run_ + 1 : 0;
  bad_run_ = noise_ > LOST_NOISE ? bad_run_ + 1 : 0;
  if (since_start_ >= RESTART_BITS && (std::fabs(balance_) > MAX_IMBALANCE || at_limit_ >= RESTART_BITS)) {
    // A clock held at its limit is one run away on a pattern, not a
    // sender's: started again from nominal.
    restart(at_limit_ < RESTART_BITS);
    // Off the unstable point of the detector, where a clean line could
    // hold it.
    next_ += 0.25 * period_;
    return;
  }
  switch (stage_) {
    case LoopStage::acquire:
      if (good_run_ >= LOCK_BITS) {
        set_stage(LoopStage::settle);
      } else if (stage_bits_ >= CLOCK_RESET_BITS) {
        // No signal: the integral has wandered on noise alone.
        period_ = nominal_;
        stage_bits_ = 0;
      }
      break;
    case LoopStage::settle:
    case LoopStage::track:
      if (bad_run_ >= LOST_BITS) {
        restart(false);
        --restarts_;  // a signal lost, not a loop gone wrong
      } else if (stage_ == LoopStage::settle && stage_bits_ >= SETTLE_BITS) {
        set_stage(LoopStage::track);
      }
      break;
  }
}

DemodStats Demodulator::stats() const {
  DemodStats s;
  s.bits = pending_ ? bits_ - 1 : bits_;  // the centre waiting is not yet a bit
  s.locked_bits = locked_;
  s.restarts = restarts_;
  if (locked_ == 0) return s;
  const double n = static_cast<double>(locked_);
  s.level_dbfs = 20.0 * std::log10(std::max(sum_amplitude_ / n, 1e-9));
  s.dc = sum_dc_ / n;
  s.clock_ppm = (nominal_ / (sum_rate_ / n) - 1.0) * 1e6;
  s.ebn0_db = 10.0 * std::log10(std::max(sum_amplitude2_, 1e-30) / std::max(2.0 * sum_noise_, 1e-30));
  return s;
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
