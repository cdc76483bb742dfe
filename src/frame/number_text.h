#pragma once
// Numbers for people without the C runtime's help, which BRAXEL.EXE and
// BRAXCHK.EXE do without: a CRC in hexadecimal as braxel prints it, and
// 64-bit division by a small divisor, which a 16-bit build would otherwise
// call a library routine for.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace braxel {

// x / d, the remainder in `rest`, by long division in 16-bit digits, most
// significant first: each step divides a 32-bit value.  `d` must be below
// 65536 and not 0.
constexpr std::uint64_t divide_small(std::uint64_t x, std::uint32_t d, std::uint32_t& rest) noexcept {
  std::uint64_t q = 0;
  std::uint32_t r = 0;
  for (int shift = 48; shift >= 0; shift -= 16) {
    const std::uint32_t cur = (r << 16) | static_cast<std::uint32_t>((x >> shift) & 0xFFFF);
    q = (q << 16) | (cur / d);
    r = cur % d;
  }
  rest = r;
  return q;
}

// The most digits crc_hex() writes.
inline constexpr std::size_t CRC_HEX_MAX = 4;

// `crc` as braxel's CRC= lines print it ("%X": upper case, no leading
// zeros, "0" for zero) into `out`; gives the digits written, 1 to 4.
inline std::size_t crc_hex(char* out, std::uint16_t crc) noexcept {
  const auto width = static_cast<std::size_t>(std::bit_width(static_cast<unsigned>(crc)));
  const std::size_t n = width == 0 ? 1 : (width + 3) / 4;
  for (std::size_t i = 0; i < n; ++i) out[i] = "0123456789ABCDEF"[(crc >> (4 * (n - 1 - i))) & 0xFu];
  return n;
}

}  // namespace braxel
