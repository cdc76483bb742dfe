#pragma once
// What the carry-less multiplication kernels share, whatever instructions
// they use: the folding constants, all derived at compile time from the
// generator, and the last step from a folded remainder to the register.
//
// Data bytes are polynomial coefficients, most significant bit first.  The
// register after a message M with start register 0 is M * x^16 mod P, and a
// start register R enters as R * x^(8 * len): the same as XORing R into the
// first two data bytes.  The kernels fold the block 16 bytes at a time, in
// LANES lanes side by side so that the multiplier's latency is hidden.

#include <array>
#include <cstddef>
#include <cstdint>

#include "frame/block_crc.h"
#include "frame/block_crc_kernels.h"

namespace braxel::crc_detail {

// x^n mod P for any n, taken from the reference step itself: one byte with
// bit j set gives x^(16 + j), and each zero byte multiplies by x^8.
constexpr std::uint64_t xpow_mod(unsigned n) {
  if (n < 16) return std::uint64_t{1} << n;
  const unsigned k = n - 16;
  std::uint16_t reg = block_crc_step(0, 1u << (k % 8));
  for (unsigned i = 0; i < k / 8; ++i) reg = block_crc_step(reg, 0);
  return reg;
}

// Folding a 128-bit piece A = A_hi x^64 + A_lo forward by D bits:
// A x^D == A_hi (x^(D+64) mod P) + A_lo (x^D mod P), which fits in 80 bits.
struct FoldConstants {
  std::uint64_t hi, lo;
};
constexpr FoldConstants fold_by(unsigned bits) { return {xpow_mod(bits + 64), xpow_mod(bits)}; }

constexpr std::uint64_t X64_MOD_P = xpow_mod(64);
static_assert(xpow_mod(16) == CRC_POLY);

inline constexpr std::size_t LANES = 4;
inline constexpr std::size_t CHUNK = 16;

// For `Lanes` lanes 16 bytes apart: entry i < Lanes - 1 brings lane i
// forward to the end of the last lane; the last entry moves a lane past one
// whole round of Lanes chunks.
template <std::size_t Lanes>
constexpr std::array<FoldConstants, Lanes> lane_folds() {
  std::array<FoldConstants, Lanes> k{};
  for (std::size_t i = 0; i + 1 < Lanes; ++i) k[i] = fold_by(static_cast<unsigned>(128 * (Lanes - 1 - i)));
  k[Lanes - 1] = fold_by(static_cast<unsigned>(128 * Lanes));
  return k;
}

template <std::size_t Lanes>
inline constexpr std::array<FoldConstants, Lanes> LANE_FOLDS = lane_folds<Lanes>();
inline constexpr FoldConstants FOLD_ONE_CHUNK = fold_by(128);

// The register left by a message whose pending part is the 128-bit X:
// X x^16 mod P.  With U = X_hi (x^64 mod P) + X_lo, which fits in 80 bits
// (`hi` its top 16 bits, `lo` the rest), that is U x^16 mod P: the register
// after U's ten bytes from 0, which the slice tables give in one parallel
// step.  This is the tail every call waits for.
inline std::uint16_t register_of_u80(std::uint64_t lo, unsigned hi) noexcept {
  const SliceTables& t = SLICE_TABLES;
  const auto b = [lo](unsigned shift) { return static_cast<std::size_t>((lo >> shift) & 0xFF); };
  const unsigned x = t[9][(hi >> 8) & 0xFF] ^ t[8][hi & 0xFF] ^ t[7][b(56)] ^ t[6][b(48)];
  const unsigned y = t[5][b(40)] ^ t[4][b(32)] ^ t[3][b(24)];
  const unsigned z = t[2][b(16)] ^ t[1][b(8)] ^ t[0][b(0)];
  return static_cast<std::uint16_t>(x ^ y ^ z);
}

}  // namespace braxel::crc_detail
