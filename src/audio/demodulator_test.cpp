#include "audio/demodulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio/modulator.h"

namespace braxel::audio {
namespace {

// The line bits a transmission of `payload` carries, from the line code's
// definition: fill 0x50 for the lead-in, MSB first, s[n] = d[n] ^ s[n-12] ^ s[n-17].
std::vector<std::uint8_t> line_bits(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> data;
  const auto put = [&data](std::uint8_t byte, int count) {
    for (int b = 7; b >= 0 && count > 0; --b, --count) data.push_back((byte >> b) & 1);
  };
  for (std::uint32_t i = 0; i < LEAD_IN_BITS; i += 8) put(0x50, 8);
  for (std::uint8_t byte : payload) put(byte, 8);
  for (std::uint32_t i = 0; i < TAIL_BITS; i += 8) put(0x50, 8);
  std::vector<std::uint8_t> line(data.size());
  for (std::size_t n = 0; n < data.size(); ++n) {
    line[n] = data[n];
    if (n >= 12) line[n] ^= line[n - 12];
    if (n >= 17) line[n] ^= line[n - 17];
  }
  return line;
}

std::vector<float> modulate(std::uint32_t rate, const std::vector<std::uint8_t>& payload) {
  Modulator m(rate);
  std::vector<float> out;
  m.start(out);
  m.feed(payload.data(), payload.size(), out);
  m.finish(out);
  return out;
}

struct Received {
  std::vector<DemodBit> bits;
  std::ptrdiff_t offset = 0;  // demodulated bit i is line bit i + offset
  bool aligned = false;
  std::size_t errors = 0;
  std::size_t compared = 0;
};

// Demodulates `audio`, finds where its bits stand among `line` (past the
// lead-in's first part, where the loop has settled: the demodulator may
// have taken a few bits more or fewer before the signal came) and counts
// the wrong ones from there to the tail.
Received receive(const std::vector<float>& audio, double rate, const std::vector<std::uint8_t>& line,
                 bool inverted = false, std::size_t chunk = 1000) {
  Demodulator d(rate);
  Received r;
  for (std::size_t i = 0; i < audio.size(); i += chunk)
    d.feed(audio.data() + i, std::min(chunk, audio.size() - i), r.bits);
  const std::uint8_t flip = inverted ? 1 : 0;
  const std::ptrdiff_t probe = LEAD_IN_BITS - 400;
  const auto line_at = [&line](std::ptrdiff_t i) { return line[static_cast<std::size_t>(i)]; };
  const auto bit_at = [&r, flip](std::ptrdiff_t i) { return r.bits[static_cast<std::size_t>(i)].value ^ flip; };
  if (r.bits.size() < static_cast<std::size_t>(probe) + 64) return r;
  for (std::ptrdiff_t o = -40; o <= 40 && !r.aligned; ++o) {
    bool same = true;
    for (std::ptrdiff_t i = probe; i < probe + 64 && same; ++i) same = bit_at(i) == line_at(i + o);
    if (same) {
      r.aligned = true;
      r.offset = o;
    }
  }
  if (!r.aligned) return r;
  const auto end = static_cast<std::ptrdiff_t>(line.size() - TAIL_BITS);
  for (std::ptrdiff_t i = probe; i < static_cast<std::ptrdiff_t>(r.bits.size()) && i + r.offset < end; ++i) {
    ++r.compared;
    r.errors += bit_at(i) != line_at(i + r.offset);
  }
  return r;
}

std::vector<std::uint8_t> random_payload(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> p(n);
  for (auto& b : p) b = static_cast<std::uint8_t>(gen());
  return p;
}

// A clean line at every kind of rate, and with the sender's clock off by
// 1 % or 2.9 % either way (the recording said to be at a rate 1 % off the one it
// was made at): every bit right once the lead-in has settled the loop.
TEST(Demodulator, CleanLineAtAnyRateAndClockError) {
  struct Case {
    std::uint32_t rate;
    double clock_error;
  };
  const Case cases[] = {
      {48000, 0.0},  {44100, 0.0},  {96000, 0.0},  {38400, 0.0},   {50000, 0.0},  {22050 * 2, 0.01},
      {48000, 0.01}, {48000, -0.01}, {44100, -0.01}, {96000, 0.01}, {38400, -0.01}, {40000, 0.01},
      {48000, 0.029}, {44100, -0.029},
  };
  const auto payload = random_payload(2000, 1);
  const auto line = line_bits(payload);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, clock error " + std::to_string(c.clock_error));
    const auto audio = modulate(c.rate, payload);
    const Received r = receive(audio, c.rate * (1.0 + c.clock_error), line);
    ASSERT_TRUE(r.aligned);
    EXPECT_GT(r.compared, payload.size() * 8);
    EXPECT_EQ(r.errors, 0u);
  }
}

// What an FM receiver does to the line: the signal upside down, an offset
// (the two radios' frequencies apart), a level far from full scale, white
// noise.  Inverted bits come out complemented; noise of a tenth of the
// level leaves the bits right, a half makes a few percent wrong, not more.
TEST(Demodulator, ReceiverImpairments) {
  struct Case {
    const char* name;
    float gain, offset, noise;
    double max_error_rate;
  };
  const Case cases[] = {
      {"inverted", -1.0f, 0.0f, 0.0f, 0.0},
      {"offset and quiet", 0.05f, 0.02f, 0.0f, 0.0},
      {"inverted, offset", -0.5f, -0.1f, 0.0f, 0.0},
      {"noise 0.1", 1.0f, 0.0f, 0.1f, 0.0},
      {"noise 0.5", 1.0f, 0.05f, 0.5f, 0.05},
  };
  const auto payload = random_payload(2000, 2);
  const auto line = line_bits(payload);
  const auto clean = modulate(48000, payload);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 gen(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> audio(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i)
      audio[i] = c.gain * clean[i] + c.offset + c.noise * normal(gen);
    const Received r = receive(audio, 48000 * 1.005, line, c.gain < 0);
    ASSERT_TRUE(r.aligned);
    EXPECT_GT(r.compared, payload.size() * 8);
    EXPECT_LE(static_cast<double>(r.errors), c.max_error_rate * static_cast<double>(r.compared));
    // Soft values stop at the signal's amplitude: a noise spike counts no
    // more than a clean bit.
    for (const DemodBit& b : r.bits) ASSERT_LE(std::fabs(b.soft), 1.0f);
    if (c.noise == 0.0f) {
      // The reliability of a clean decision sits near 1 and has its sign.
      for (std::size_t i = LEAD_IN_BITS; i < LEAD_IN_BITS + 1000; ++i) {
        const DemodBit& b = r.bits[i];
        ASSERT_EQ(b.soft > 0.0f, b.value == 1);
        ASSERT_GT(std::fabs(b.soft), 0.5f);
      }
    }
  }
}

// Each bit says where it was taken: bit k of the line stands at
// (k + 0.5) / 9600 seconds of the recording, whatever the chunking.
TEST(Demodulator, BitsCarryTheirPlaceInTheRecording) {
  const auto payload = random_payload(300, 3);
  const auto line = line_bits(payload);
  for (std::uint32_t rate : {48000u, 44100u}) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, chunks of " + std::to_string(chunk));
      const Received r = receive(modulate(rate, payload), rate, line, false, chunk);
      ASSERT_TRUE(r.aligned);
      for (std::size_t i = LEAD_IN_BITS; i < r.bits.size() - 100; i += 97) {
        const double want = (static_cast<double>(i) + static_cast<double>(r.offset) + 0.5) * rate / BIT_RATE;
        ASSERT_NEAR(r.bits[i].sample, want, 0.15 * rate / BIT_RATE) << "bit " << i;
      }
    }
  }
}

// Noise alone, as an FM receiver gives it between transmissions.
std::vector<float> noise(std::size_t n, float sigma, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> normal(0.0f, sigma);
  std::vector<float> out(n);
  for (float& v : out) v = normal(gen);
  return out;
}

// What sound cards and radios put on the line besides noise.  DC held the
// loop off the eye (the decisions three-quarters ones, the clock half a bit
// off); a high-pass let long runs droop across the decision level; hum and
// a narrow low-pass, with some noise, gave errors in every frame.  The
// extremes of level are there because the baseline and amplitude are
// fitted at whatever scale the samples come.  Filters are of the kinds
// radios and sound cards have: one-pole and Butterworth (bilinear) sections.
class Section {
 public:
  // A one-pole high-pass at `hz`.
  static Section high_pass1(double hz, double rate) {
    const double k = std::tan(PI_ * hz / rate);
    return Section{1 / (1 + k), -1 / (1 + k), 0, (k - 1) / (k + 1), 0};
  }
  // A two-pole Butterworth high- or low-pass at `hz`.
  static Section butterworth2(double hz, double rate, bool high) {
    const double k = std::tan(PI_ * hz / rate), q = std::sqrt(2.0), n = 1 / (1 + q * k + k * k);
    const double a1 = 2 * (k * k - 1) * n, a2 = (1 - q * k + k * k) * n;
    if (high) return Section{n, -2 * n, n, a1, a2};
    return Section{k * k * n, 2 * k * k * n, k * k * n, a1, a2};
  }
  float operator()(float x) {
    const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_, x1_ = x, y2_ = y1_, y1_ = y;
    return static_cast<float>(y);
  }

 private:
  static constexpr double PI_ = 3.14159265358979323846;
  Section(double b0, double b1, double b2, double a1, double a2) : b0_(b0), b1_(b1), b2_(b2), a1_(a1), a2_(a2) {}
  double b0_, b1_, b2_, a1_, a2_;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

TEST(Demodulator, SoundCardAndRadioFaults) {
  constexpr double PI = 3.14159265358979323846;
  constexpr std::uint32_t RATE = 48000;
  enum Filter { none, hp300_1, hp100_2, lp3000_2 };
  struct Case {
    const char* name;
    float gain, dc;
    Filter filter;
    double hum_hz;  // with its third harmonic at 0.3 of it
    float hum;      // amplitude (braxmod's run of equal bits is 0.6)
    float sigma;    // white noise
  };
  const Case cases[] = {
      {"DC +0.3 at half level", 0.5f, 0.3f, none, 0, 0, 0},
      {"DC -0.3 at half level", 0.5f, -0.3f, none, 0, 0, 0},
      {"-45 dBFS", 0.0094f, 0.0f, none, 0, 0, 0},
      {"+10 dB, clipped", 3.2f, 0.0f, none, 0, 0, 0},
      {"high-pass 300 Hz, one pole", 1.0f, 0.0f, hp300_1, 0, 0, 0},
      {"high-pass 100 Hz, two poles", 1.0f, 0.0f, hp100_2, 0, 0, 0},
      {"low-pass 3 kHz, two poles, noise", 1.0f, 0.0f, lp3000_2, 0, 0, 0.15f},
      {"hum 50 Hz at -6 dB, noise", 1.0f, 0.0f, none, 50, 0.3f, 0.15f},
      {"hum 60 Hz at -6 dB, DC, noise", 1.0f, 0.1f, none, 60, 0.3f, 0.15f},
      {"high-pass 300 Hz, hum, DC, half level", 0.5f, -0.2f, hp300_1, 50, 0.15f, 0},
  };
  const auto payload = random_payload(2000, 4);
  const auto line = line_bits(payload);
  const auto clean = modulate(RATE, payload);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = noise(clean.size(), c.sigma, 3);
    Section filter = c.filter == hp300_1   ? Section::high_pass1(300, RATE)
                     : c.filter == hp100_2 ? Section::butterworth2(100, RATE, true)
                                           : Section::butterworth2(3000, RATE, false);
    std::vector<float> audio(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i) {
      float v = c.filter == none ? clean[i] : filter(clean[i]);
      const double t = static_cast<double>(i) / RATE;
      v += c.hum * static_cast<float>(std::sin(2 * PI * c.hum_hz * t) + 0.3 * std::sin(6 * PI * c.hum_hz * t + 1));
      audio[i] = std::clamp(c.gain * (v + n[i]) + c.dc, -1.0f, 1.0f);
    }
    const Received r = receive(audio, RATE, line);
    ASSERT_TRUE(r.aligned);
    EXPECT_GT(r.compared, payload.size() * 8);
    EXPECT_EQ(r.errors, 0u);
  }
}

// The loop's stage follows the signal, not the time since the recording
// began: noise never narrows it; a transmission's lead-in does, well before
// its frames; noise after one widens it again, so that the next
// transmission is met, and decoded, as the first was.
TEST(Demodulator, LoopStageFollowsTheSignal) {
  constexpr std::uint32_t RATE = 48000;
  const auto payload = random_payload(1000, 5);
  const auto line = line_bits(payload);
  const auto signal = modulate(RATE, payload);
  struct Part {
    std::vector<float> audio;
    bool signal;
  };
  const Part parts[] = {
      {noise(2 * RATE, 0.4f, 1), false}, {signal, true}, {noise(RATE, 0.4f, 2), false}, {signal, true}};
  Demodulator d(RATE);
  std::vector<DemodBit> bits;
  for (const Part& part : parts) {
    const std::size_t first_bit = bits.size();
    const std::size_t lead_in = static_cast<std::size_t>(LEAD_IN_BITS) * RATE / BIT_RATE;
    for (std::size_t i = 0; i < part.audio.size(); i += 480) {
      d.feed(part.audio.data() + i, std::min<std::size_t>(480, part.audio.size() - i), bits);
      if (!part.signal && i >= RATE / 5) {
        ASSERT_EQ(d.stage(), LoopStage::acquire) << "noise, sample " << i;
      }
      if (part.signal && i >= lead_in && i < part.audio.size() - RATE / 100) {
        ASSERT_EQ(d.stage(), LoopStage::track) << "signal, sample " << i;
      }
    }
    if (!part.signal) continue;
    // Every bit of the transmission right from the end of its lead-in: its
    // place among the bits found by the lead-in's last 64.
    const std::size_t probe = first_bit + LEAD_IN_BITS - 64;
    std::ptrdiff_t offset = 0;
    bool aligned = false;
    for (std::ptrdiff_t o = -200; o <= 200 && !aligned; ++o) {
      aligned = true;
      for (std::size_t i = probe; i < probe + 64 && aligned; ++i)
        aligned = bits[i].value == line[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i - first_bit) + o)];
      if (aligned) offset = o;
    }
    ASSERT_TRUE(aligned);
    std::size_t errors = 0;
    for (std::size_t i = probe; i - first_bit + static_cast<std::size_t>(offset) < line.size() - TAIL_BITS; ++i)
      errors += bits[i].value != line[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i - first_bit) + offset)];
    EXPECT_EQ(errors, 0u);
  }
}

// The sender's clock past MAX_CLOCK_ERROR: the loop's period stays within
// it, and a clock held at the limit (a sender just past it) is taken for a
// loop gone astray, and started again.  Far past it the loop slips bits
// and the period wanders below the limit.
TEST(Demodulator, ClockHeldWithinItsLimit) {
  const auto payload = random_payload(2000, 6);
  const auto audio = modulate(48000, payload);
  struct Case {
    double error;
    bool held;
  };
  for (const Case c : {Case{0.033, true}, Case{-0.033, true}, Case{0.04, true}, Case{-0.04, true},
                       Case{0.06, false}, Case{-0.06, false}}) {
    const double error = c.error;
    SCOPED_TRACE(error);
    Demodulator d(48000 * (1 + error));
    const double nominal = 48000 * (1 + error) / BIT_RATE;
    std::vector<DemodBit> bits;
    for (std::size_t i = 0; i < audio.size(); i += 100) {
      d.feed(audio.data() + i, std::min<std::size_t>(100, audio.size() - i), bits);
      ASSERT_LE(std::fabs(d.samples_per_bit() / nominal - 1), MAX_CLOCK_ERROR + 1e-9);
    }
    if (c.held) {
      EXPECT_GT(d.stats().restarts, 0u);
    }
  }
}

// Scrambled data is balanced; a loop whose decisions are three-quarters
// ones is holding the clock or the baseline off the eye, and is started
// again.  A line that truly is so (never braxmod's) shows the rule: square
// NRZ of 1110 repeated.
TEST(Demodulator, UnbalancedDecisionsRestartTheLoop) {
  std::vector<float> audio;
  for (int bit = 0; bit < 8000; ++bit) audio.insert(audio.end(), 5, bit % 4 == 3 ? -0.6f : 0.6f);
  Demodulator d(48000);
  std::vector<DemodBit> bits;
  d.feed(audio.data(), audio.size(), bits);
  EXPECT_GE(d.stats().restarts, 8000u / 1024);
}

// What the radio did, as the summary gives it: the signal's level, DC,
// the sender's clock, and the eye's Eb/N0 (white noise of sigma through the
// receiver's low-pass, whose noise band is about 0.6 of the bit rate either
// side: sigma^2 * 2 * 5760 / 48000 at each centre).
TEST(Demodulator, StatsSayWhatTheRadioDid) {
  struct Case {
    const char* name;
    float gain, dc, sigma;
    double clock_error;
    double level_dbfs, ebn0_db;  // ebn0 0: not checked (clean)
  };
  const Case cases[] = {
      {"clean, quiet, DC, clock +1 %", 0.1f, 0.05f, 0.0f, 0.01, -24.4, 0},
      {"clean, loud, DC, clock -0.5 %", 1.0f, -0.2f, 0.0f, -0.005, -4.4, 0},
      {"noise", 1.0f, 0.0f, 0.1f, 0.0, -4.4, 10 * std::log10(0.36 / (2 * 0.01 * 0.24))},
      {"more noise", 1.0f, 0.0f, 0.2f, 0.0, -4.4, 10 * std::log10(0.36 / (2 * 0.04 * 0.24))},
  };
  const auto payload = random_payload(2000, 7);
  const auto clean = modulate(48000, payload);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = noise(clean.size(), c.sigma, 8);
    std::vector<float> audio(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i) audio[i] = c.gain * clean[i] + c.dc + n[i];
    Demodulator d(48000 * (1 + c.clock_error));
    std::vector<DemodBit> bits;
    d.feed(audio.data(), audio.size(), bits);
    const DemodStats s = d.stats();
    EXPECT_EQ(s.bits, bits.size());
    EXPECT_GT(s.locked_bits, bits.size() * 9 / 10);
    EXPECT_NEAR(s.level_dbfs, c.level_dbfs, 0.5);
    EXPECT_NEAR(s.dc, c.dc, 0.005);
    EXPECT_NEAR(s.clock_ppm, c.clock_error * 1e6, 300);
    if (c.ebn0_db != 0) {
      EXPECT_NEAR(s.ebn0_db, c.ebn0_db, 1.5);
    } else {
      EXPECT_GT(s.ebn0_db, 25);
    }
    EXPECT_EQ(s.restarts, 0u);
  }
  // Noise alone holds no signal.
  Demodulator d(48000);
  std::vector<DemodBit> bits;
  const auto n = noise(5 * 48000, 0.3f, 9);
  d.feed(n.data(), n.size(), bits);
  EXPECT_EQ(d.stats().locked_bits, 0u);
}

}  // namespace
}  // namespace braxel::audio
