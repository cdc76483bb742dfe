#include "check/confidence.h"

#include <bit>
#include <cmath>

#include "frame/frame_format.h"

namespace braxel {

unsigned fill_bit_errors(const std::uint8_t* fill, std::size_t len) noexcept {
  unsigned wrong = 0;
  for (std::size_t i = 0; i < len; ++i) wrong += static_cast<unsigned>(std::popcount(static_cast<unsigned>(fill[i] ^ FRAME_FILL)));
  return wrong;
}

double line_error_rate(unsigned wrong, std::size_t known, const CopyCoding& coding) noexcept {
  if (known == 0) return 0;
  const double spread = (coding.descramble ? 3.0 : 1.0) * (coding.nrzi ? 2.0 : 1.0);
  return wrong / spread / static_cast<double>(known);
}

double block_wrong_chance(double rate, unsigned copies) noexcept {
  if (copies == 0 || rate <= 0) return 0;
  if (rate >= 1) return 1;
  constexpr double REACHING_BITS = COMBINE_SPAN_BITS - 1;  // what reaches the block behind the descrambler
  const double whole = std::exp(REACHING_BITS * std::log1p(-rate));
  const double damaged = (1 - whole) / 65536.0;
  return damaged / (damaged + whole) * std::pow(rate, static_cast<double>(copies - 1));
}

}  // namespace braxel
