#include "audio/modulator.h"

#include <algorithm>
#include <cmath>

#include "frame/frame_format.h"

namespace braxel::audio {
namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double ROLL_OFF = 0.5;
constexpr int SPAN = 4;              // bits either side of a pulse's centre
constexpr int PULSE_RES = 256;       // table points a bit
constexpr std::size_t RING = 16;     // levels kept: a pulse's span and a bit more

// The raised-cosine pulse at `t` bits from its centre: 1 there, 0 at every
// other bit centre, so that a receiver sampling at the centres sees no
// interference from the neighbours.  Cut at SPAN bits under a cos^2
// window, which keeps those zeros and the cut's sidelobes 50 dB down.
double raised_cosine(double t) {
  if (std::fabs(t) >= SPAN) return 0.0;
  const double window = std::cos(PI * t / (2.0 * SPAN));
  const double sinc = t == 0.0 ? 1.0 : std::sin(PI * t) / (PI * t);
  const double d = 1.0 - 4.0 * ROLL_OFF * ROLL_OFF * t * t;
  if (std::fabs(d) < 1e-9) {
    const double x = 1.0 / (2.0 * ROLL_OFF);
    return window * window * PI / 4.0 * std::sin(PI * x) / (PI * x);
  }
  return window * window * sinc * std::cos(PI * ROLL_OFF * t) / d;
}

}  // namespace

Modulator::Modulator(std::uint32_t rate) : rate_(rate), symbols_(RING, 0.0f) {
  pulse_.resize(2 * SPAN * PULSE_RES + 2);
  for (std::size_t i = 0; i < pulse_.size(); ++i)
    pulse_[i] = static_cast<float>(raised_cosine(static_cast<double>(i) / PULSE_RES - SPAN));
  // The worst sum of pulses at any phase sets the gain: no bit sequence
  // then swings past PEAK_LEVEL.
  double worst = 0.0;
  for (int phase = 0; phase < PULSE_RES; ++phase) {
    double sum = 0.0;
    for (int k = -SPAN; k < SPAN; ++k) sum += std::fabs(raised_cosine(k + static_cast<double>(phase) / PULSE_RES));
    worst = std::max(worst, sum);
  }
  gain_ = PEAK_LEVEL / worst;
}

std::uint64_t Modulator::sample_count(std::uint32_t rate, std::uint64_t payload_bytes) {
  const std::uint64_t bits = LEAD_IN_BITS + payload_bytes * 8 + TAIL_BITS;
  return (bits * rate + BIT_RATE - 1) / BIT_RATE;
}

float Modulator::sample_at(std::uint64_t n) const {
  const std::uint64_t num = n * BIT_RATE;
  const std::int64_t whole = static_cast<std::int64_t>(num / rate_);
  const double frac = static_cast<double>(num % rate_) / rate_;
  double sum = 0.0;
  for (std::int64_t k = whole - SPAN; k <= whole + SPAN - 1; ++k) {
    if (k < 0 || k >= static_cast<std::int64_t>(bits_)) continue;
    // The pulse of bit k is centred at k + 0.5.
    const double tau = static_cast<double>(whole - k) + frac - 0.5;
    const double at = (tau + SPAN) * PULSE_RES;
    if (at < 0.0 || at >= 2.0 * SPAN * PULSE_RES) continue;
    const auto i = static_cast<std::size_t>(at);
    const double w = at - static_cast<double>(i);
    const double p = pulse_[i] + w * (pulse_[i + 1] - pulse_[i]);
    sum += p * symbols_[static_cast<std::size_t>(k) % RING];
  }
  return static_cast<float>(sum * gain_);
}

void Modulator::emit(std::uint64_t up_to, std::vector<float>& out) {
  for (; samples_ < up_to; ++samples_) {
    // Settled once the last bit whose pulse reaches it is known.
    const std::uint64_t whole = samples_ * BIT_RATE / rate_;
    if (whole + SPAN > bits_) break;
    out.push_back(sample_at(samples_));
  }
}

namespace {

// Where the k-th bit sent of a byte sits in it.
constexpr unsigned bit_shift(unsigned k) { return MODEM_CODING.order == BitOrder::msb_first ? 7 - k : k; }

}  // namespace

void Modulator::push_bit(unsigned bit, std::vector<float>& out) {
  symbols_[bits_ % RING] = scrambler_.next(bit) != 0 ? 1.0f : -1.0f;
  ++bits_;
  emit(~std::uint64_t{0}, out);
}

void Modulator::push_fill(std::uint32_t bits, std::vector<float>& out) {
  for (std::uint32_t i = 0; i < bits; ++i) push_bit((FRAME_FILL >> bit_shift(i % 8)) & 1u, out);
}

void Modulator::start(std::vector<float>& out) { push_fill(LEAD_IN_BITS, out); }

void Modulator::feed(const std::uint8_t* data, std::size_t n, std::vector<float>& out) {
  for (std::size_t i = 0; i < n; ++i)
    for (unsigned k = 0; k < 8; ++k) push_bit((data[i] >> bit_shift(k)) & 1u, out);
}

void Modulator::finish(std::vector<float>& out) {
  push_fill(TAIL_BITS, out);
  const std::uint64_t total = (bits_ * rate_ + BIT_RATE - 1) / BIT_RATE;
  for (; samples_ < total; ++samples_) out.push_back(sample_at(samples_));
}

}  // namespace braxel::audio
