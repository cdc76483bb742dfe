/*
 * Checks divide_small against the built-in operators and crc_hex against snprintf.
 */
#include "frame/number_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

namespace braxel {
namespace {

TEST(NumberText, DivisionInSixteenBitStepsIsDivision) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // The values straddle the 16-bit digit edges and the divisor 6144.
  const std::uint64_t values[] = {0, 1, 6143, 6144, 6145, 0xFFFF, 0x10000, 0xFFFFFFFFu, 0x100000000u,
                                  12345678901234567890u, MAX - 1, MAX};
  const std::uint32_t divisors[] = {1, 3, 10, 6144, 0xFFFF};
  for (const std::uint64_t x : values) {
    for (const std::uint32_t d : divisors) {
      SCOPED_TRACE(std::to_string(x) + " / " + std::to_string(d));
      // Larger than any possible remainder, so a rest left unwritten fails the check.
      std::uint32_t rest = 99999;
      EXPECT_EQ(divide_small(x, d, rest), x / d);
      EXPECT_EQ(rest, x % d);
    }
  }
}

TEST(NumberText, CrcAsPrintfPrintsIt) {
  for (unsigned crc = 0; crc <= 0xFFFF; ++crc) {
    char want[8];
    std::snprintf(want, sizeof want, "%X", crc);
    // Holds no terminating zero, so the string below must be built from the returned count.
    char got[CRC_HEX_MAX];
    const std::size_t n = crc_hex(got, static_cast<std::uint16_t>(crc));
    ASSERT_EQ(std::string(got, n), want) << crc;
  }
}

}  // namespace
}  // namespace braxel
