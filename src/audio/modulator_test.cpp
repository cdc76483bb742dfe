#include "audio/modulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace braxel::audio {
namespace {

constexpr double PI = 3.14159265358979323846;

std::vector<float> modulate(std::uint32_t rate, const std::vector<std::uint8_t>& payload, std::size_t piece) {
  Modulator m(rate);
  std::vector<float> out;
  m.start(out);
  for (std::size_t i = 0; i < payload.size(); i += piece)
    m.feed(payload.data() + i, std::min(piece, payload.size() - i), out);
  m.finish(out);
  return out;
}

// Power of `x` at `freq` Hz (a Goertzel filter over the whole signal).
double power_at_one(const std::vector<float>& x, double freq, double rate) {
  const double w = 2.0 * PI * freq / rate;
  double s1 = 0.0, s2 = 0.0;
  for (float v : x) {
    const double s = v + 2.0 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2) / static_cast<double>(x.size());
}

// Mean power over 500 Hz from `freq`, the single bins' scatter averaged out.
double power_at(const std::vector<float>& x, double freq, double rate) {
  double sum = 0.0;
  for (int i = 0; i < 20; ++i) sum += power_at_one(x, freq + 25.0 * i, rate);
  return sum / 20;
}

// The transmission's length comes out as promised at every rate and
// however the payload is fed; its peaks stay under the stated level; its
// spectrum ends at the data's band.
TEST(Modulator, LengthLevelAndBand) {
  std::mt19937 gen(5);
  std::vector<std::uint8_t> payload(1537);
  for (auto& b : payload) b = static_cast<std::uint8_t>(gen());
  for (std::uint32_t rate : {38400u, 44100u, 48000u, 96000u, 50001u}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    const auto whole = modulate(rate, payload, payload.size());
    ASSERT_EQ(whole.size(), Modulator::sample_count(rate, payload.size()));
    EXPECT_EQ(modulate(rate, payload, 5), whole);
    float peak = 0.0f;
    for (float v : whole) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, PEAK_LEVEL + 1e-6);
    EXPECT_GT(peak, 0.7 * PEAK_LEVEL);
    // Raised cosine, roll-off 0.5: flat to 2.4 kHz, nothing past 7.2 kHz
    // but what the pulse's cut at 4 bits lets through, 40 dB down.
    const double in_band = power_at(whole, 1000.0, rate);
    for (double out_of_band : {8000.0, 12000.0, 18000.0})
      EXPECT_LT(power_at(whole, out_of_band, rate), in_band * 1e-4) << out_of_band << " Hz";
  }
}

// At the bit centres the pulses of the neighbours vanish: every centre
// sits at the bit level with the line bit's sign (scrambled fill first).
TEST(Modulator, BitCentresCarryTheLineBits) {
  const std::vector<std::uint8_t> payload = {0x00, 0xFF, 0x39, 0x15, 0xED, 0x30};
  // 48 kHz: five samples a bit, the centre of bit k on sample 5k + 2.5 --
  // so 96 kHz puts it on sample 10k + 5 exactly.
  const auto audio = modulate(96000, payload, 1);
  Modulator m(96000);
  std::vector<std::uint8_t> data;
  for (std::uint32_t i = 0; i < LEAD_IN_BITS; ++i) data.push_back((0x50 >> (7 - i % 8)) & 1);
  for (std::uint8_t b : payload)
    for (int i = 7; i >= 0; --i) data.push_back((b >> i) & 1);
  std::vector<std::uint8_t> line(data.size());
  for (std::size_t n = 0; n < data.size(); ++n)
    line[n] = data[n] ^ (n >= 12 ? line[n - 12] : 0) ^ (n >= 17 ? line[n - 17] : 0);
  for (std::size_t k = 8; k < line.size(); ++k) {
    const double want = line[k] ? m.bit_level() : -m.bit_level();
    ASSERT_NEAR(audio[10 * k + 5], want, 0.01) << "bit " << k;
  }
}

}  // namespace
}  // namespace braxel::audio
