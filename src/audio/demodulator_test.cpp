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
// 1 % either way (the recording said to be at a rate 1 % off the one it
// was made at): every bit right once the lead-in has settled the loop.
TEST(Demodulator, CleanLineAtAnyRateAndClockError) {
  struct Case {
    std::uint32_t rate;
    double clock_error;
  };
  const Case cases[] = {
      {48000, 0.0},  {44100, 0.0},  {96000, 0.0},  {38400, 0.0},   {50000, 0.0},  {22050 * 2, 0.01},
      {48000, 0.01}, {48000, -0.01}, {44100, -0.01}, {96000, 0.01}, {38400, -0.01}, {40000, 0.01},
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

}  // namespace
}  // namespace braxel::audio
