#pragma once
// The kernels behind block_crc_update, for block_crc.cpp and the carry-less
// multiplication unit.  Each takes any start register and any length.

#include <array>
#include <cstddef>
#include <cstdint>

#include "frame/block_crc.h"

namespace braxel::crc_detail {

inline constexpr std::size_t SLICES = 16;
using SliceTables = std::array<std::array<std::uint16_t, 256>, SLICES>;

// SLICE_TABLES[k][b] is the register after byte b and then k zero bytes,
// starting from 0.  The CRC is linear, so the register after n <= 16 bytes
// is the XOR of each byte's entry at its distance from the end, with the old
// register folded into the first two bytes.
constexpr SliceTables make_slice_tables() {
  SliceTables t{};
  for (unsigned b = 0; b < 256; ++b) t[0][b] = block_crc_step(0, b);
  for (std::size_t k = 1; k < SLICES; ++k)
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint16_t prev = t[k - 1][b];
      t[k][b] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  return t;
}

inline constexpr SliceTables SLICE_TABLES = make_slice_tables();

// The register after the 16 bytes at `p`.  Only the first two lookups wait
// for the register; the other fourteen and most of the XOR tree proceed in
// parallel.
inline std::uint16_t slice_step16(std::uint16_t reg, const std::uint8_t* p) noexcept {
  // Byte loads: on the processors measured, wide loads split into bytes by
  // shifts were no faster than letting the load units fetch each byte.
  const SliceTables& t = SLICE_TABLES;
  const unsigned x0 = t[15][p[0] ^ (reg >> 8)] ^ t[14][p[1] ^ (reg & 0xFFu)];
  const unsigned x1 = t[13][p[2]] ^ t[12][p[3]] ^ t[11][p[4]] ^ t[10][p[5]];
  const unsigned x2 = t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]];
  const unsigned x3 = t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]];
  const unsigned x4 = t[1][p[14]] ^ t[0][p[15]];
  return static_cast<std::uint16_t>(x0 ^ x1 ^ x2 ^ x3 ^ x4);
}

std::uint16_t update_bitwise(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept;
std::uint16_t update_slice(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept;

#if defined(BRAXEL_HAVE_CLMUL)
// True when the processor has every instruction update_clmul uses.
bool clmul_supported() noexcept;
std::uint16_t update_clmul(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept;
#endif

}  // namespace braxel::crc_detail
