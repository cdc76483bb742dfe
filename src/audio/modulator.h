#pragma once
// The transmitting half of the sound-card modem: bytes in, baseband audio
// out, as a 9600-baud FSK transmitter takes it on its data input.  Bits go
// most significant first through the scrambler, NRZ, and a raised-cosine
// pulse (roll-off 0.5, over 8 bits), so that the spectrum ends at 7.2 kHz
// and the transmitter's FM keeps inside a 25 kHz channel.  Any sample rate
// of at least MIN_RATE works: sample n stands at bit time n * 9600 / rate,
// computed in integers, so that a rate that is no multiple of 9600
// accumulates no drift over hours.
//
// A transmission is a lead-in of scrambled fill (LEAD_IN_BITS) for the
// receiver's clock, level and descrambler to settle, the payload, and a
// tail of fill (TAIL_BITS) that carries the last payload bits out through
// the receiver's filters and descrambler before the transmitter drops.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/g3ruh.h"

namespace braxel::audio {

inline constexpr std::uint32_t LEAD_IN_BITS = 2400;  // 250 ms
inline constexpr std::uint32_t TAIL_BITS = 256;
// The loudest any sequence of bits can swing the output, as a fraction of
// full scale: 1 dB below it.
inline constexpr double PEAK_LEVEL = 0.891;

class Modulator {
 public:
  explicit Modulator(std::uint32_t rate);

  // Samples a transmission of `payload_bytes` takes at `rate`, lead-in and
  // tail included.
  static std::uint64_t sample_count(std::uint32_t rate, std::uint64_t payload_bytes);

  // Begins the transmission: the lead-in's samples go to `out` as they are
  // settled (a few bits' worth stay back for the pulse's span).
  void start(std::vector<float>& out);
  // The next payload bytes; their settled samples are appended to `out`.
  void feed(const std::uint8_t* data, std::size_t n, std::vector<float>& out);
  // The tail, and every sample left, up to sample_count() in all.
  void finish(std::vector<float>& out);

  // The level of a bit's centre on a long run of equal bits.
  double bit_level() const { return gain_; }

 private:
  void push_bit(unsigned bit, std::vector<float>& out);
  void push_fill(std::uint32_t bits, std::vector<float>& out);
  // Emits every sample whose pulses are all known once `bits_` bits are.
  void emit(std::uint64_t up_to_bits, std::vector<float>& out);
  float sample_at(std::uint64_t n) const;

  std::uint32_t rate_;
  Scrambler scrambler_;
  double gain_ = 1.0;
  std::vector<float> pulse_;     // PULSE_RES points a bit over the span
  std::vector<float> symbols_;   // ring of the last levels, +-1
  std::uint64_t bits_ = 0;       // bits pushed
  std::uint64_t samples_ = 0;    // samples emitted
};

}  // namespace braxel::audio
