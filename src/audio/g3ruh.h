#pragma once
// The line code of 9600-baud packet radio: the self-synchronising scrambler
// 1 + x^12 + x^17 over the data bits, sent NRZ.  The scrambler sits in the
// transmitter; braxchk's scanner undoes it (--descramble), so that audio
// demodulated here comes out as the same line bits a hardware modem gives.

#include <cstdint>

#include "frame/line_coding.h"

namespace braxel::audio {

// The sender's scrambler (frame/line_coding.h), from an all-zero register.
class Scrambler {
 public:
  unsigned next(unsigned bit) { return scramble_bit(reg_, bit); }

 private:
  std::uint32_t reg_ = 0;
};

// The modem's line coding: the scrambler, NRZ, each byte most significant
// bit first.  braxmod sends it; braxchk --audio undoes its scrambler.
inline constexpr LineCoding MODEM_CODING = G3RUH_CODING;

// The data rate of the line, bits a second.
inline constexpr std::uint32_t BIT_RATE = 9600;
// Fewest samples a bit either side takes: under this the shaping filter's
// band and the receiver's interpolation no longer fit.
inline constexpr std::uint32_t MIN_SAMPLES_PER_BIT = 4;
inline constexpr std::uint32_t MIN_RATE = BIT_RATE * MIN_SAMPLES_PER_BIT;
// The most samples a second braxchk reads (as braxmod writes): the
// receiver's filter is four bits long, and a header that claims billions
// would have it build millions of taps.
inline constexpr std::uint32_t MAX_RATE = 768000;

}  // namespace braxel::audio
