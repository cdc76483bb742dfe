#pragma once
// The line code of 9600-baud packet radio: the self-synchronising scrambler
// 1 + x^12 + x^17 over the data bits, sent NRZ.  The scrambler sits in the
// transmitter; braxchk's scanner undoes it (--descramble), so that audio
// demodulated here comes out as the same line bits a hardware modem gives.

#include <cstdint>

namespace braxel::audio {

// out[n] = in[n] ^ out[n-12] ^ out[n-17], from an all-zero register.
class Scrambler {
 public:
  unsigned next(unsigned bit) {
    const unsigned out = (bit ^ (reg_ >> 11) ^ (reg_ >> 16)) & 1u;
    reg_ = ((reg_ << 1) | out) & 0x1FFFFu;
    return out;
  }

 private:
  std::uint32_t reg_ = 0;
};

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
