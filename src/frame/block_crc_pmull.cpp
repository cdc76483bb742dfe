// The pmull kernel: the ARM counterpart of the clmul kernel, the same
// folding (block_crc_fold.h) done with the ARMv8 crypto extension's 64-bit
// polynomial multiply.  On 64-bit ARM the high halves go straight to PMULL2;
// 32-bit ARM (AArch32 on an ARMv8 processor) has only the one form, VMULL.P64,
// and takes each half out as a D register, which costs nothing there.
//
// Only this file uses instructions beyond the target's baseline, through
// function-level target attributes; nothing here runs unless
// pmull_supported() said yes.

#include <arm_neon.h>
#include <sys/auxv.h>

#include "frame/block_crc.h"
#include "frame/block_crc_fold.h"
#include "frame/block_crc_kernels.h"

#if defined(__aarch64__)
#define BRAXEL_PMULL_TARGET __attribute__((target("+crypto")))
#else
#include <asm/hwcap.h>
#define BRAXEL_PMULL_TARGET __attribute__((target("arch=armv8-a+crypto,fpu=crypto-neon-fp-armv8")))
#endif

namespace braxel::crc_detail {
namespace {

// A 128-bit piece as two 64-bit lanes: lane 0 the low half, lane 1 the high.
using Piece = uint64x2_t;

BRAXEL_PMULL_TARGET inline Piece load_be(const std::uint8_t* p) {
  // Byte 0 becomes the most significant byte, as in the polynomial: each
  // half reversed, then the halves swapped.
  const uint8x16_t r = vrev64q_u8(vld1q_u8(p));
  return vreinterpretq_u64_u8(vextq_u8(r, r, 8));
}

BRAXEL_PMULL_TARGET inline Piece mul(poly64_t a, poly64_t b) { return vreinterpretq_u64_p128(vmull_p64(a, b)); }

BRAXEL_PMULL_TARGET inline poly64_t low(Piece x) { return vgetq_lane_p64(vreinterpretq_p64_u64(x), 0); }
BRAXEL_PMULL_TARGET inline poly64_t high(Piece x) { return vgetq_lane_p64(vreinterpretq_p64_u64(x), 1); }

// acc_hi * k_hi + acc_lo * k_lo.
BRAXEL_PMULL_TARGET inline Piece fold(Piece acc, Piece k) {
#if defined(__aarch64__)
  const Piece highs = vreinterpretq_u64_p128(vmull_high_p64(vreinterpretq_p64_u64(acc), vreinterpretq_p64_u64(k)));
#else
  const Piece highs = mul(high(acc), high(k));
#endif
  return veorq_u64(highs, mul(low(acc), low(k)));
}

BRAXEL_PMULL_TARGET inline Piece constants(FoldConstants k) { return vcombine_u64(vcreate_u64(k.lo), vcreate_u64(k.hi)); }

// X x^16 mod P for the pending 128-bit X.
BRAXEL_PMULL_TARGET inline std::uint16_t reduce(Piece x) {
  const Piece u = veorq_u64(mul(high(x), static_cast<poly64_t>(X64_MOD_P)),
                            vcombine_u64(vget_low_u64(x), vcreate_u64(0)));
  return register_of_u80(vgetq_lane_u64(u, 0), static_cast<unsigned>(vgetq_lane_u64(u, 1) & 0xFFFF));
}

// Inlined into both of its callers so that for a whole block, whose length
// is known here, every loop unrolls and no counting is left.
template <std::size_t Lanes>
BRAXEL_PMULL_TARGET __attribute__((always_inline)) inline std::uint16_t update_lanes(
    std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  if (len < Lanes * CHUNK) return update_slice(reg, data, len);

  Piece x[Lanes];
  for (std::size_t i = 0; i < Lanes; ++i) x[i] = load_be(data + i * CHUNK);
  x[0] = veorq_u64(x[0], vcombine_u64(vcreate_u64(0), vcreate_u64(std::uint64_t{reg} << 48)));
  data += Lanes * CHUNK;
  len -= Lanes * CHUNK;

  const Piece k_lanes = constants(LANE_FOLDS<Lanes>[Lanes - 1]);
#pragma GCC unroll 8
  while (len >= Lanes * CHUNK) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < Lanes; ++i) x[i] = veorq_u64(fold(x[i], k_lanes), load_be(data + i * CHUNK));
    data += Lanes * CHUNK;
    len -= Lanes * CHUNK;
  }

  // Each lane is brought forward to the end of the last one.
  Piece acc = x[Lanes - 1];
#pragma GCC unroll 8
  for (std::size_t i = 0; i + 1 < Lanes; ++i) acc = veorq_u64(acc, fold(x[i], constants(LANE_FOLDS<Lanes>[i])));
  const Piece k128 = constants(FOLD_ONE_CHUNK);
  while (len >= CHUNK) {
    acc = veorq_u64(fold(acc, k128), load_be(data));
    data += CHUNK;
    len -= CHUNK;
  }
  const std::uint16_t folded = reduce(acc);
  return len == 0 ? folded : update_slice(folded, data, len);
}

BRAXEL_PMULL_TARGET std::uint16_t update_whole_block(std::uint16_t reg, const std::uint8_t* data) noexcept {
  return update_lanes<LANES>(reg, data, WHOLE_BLOCK);
}

BRAXEL_PMULL_TARGET std::uint16_t update_any(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  return update_lanes<LANES>(reg, data, len);
}

}  // namespace

bool pmull_supported() noexcept {
  // Linux tells a program what the processor offers through the auxiliary
  // vector; the ID registers themselves are not readable from user space
  // on every system.
  static const bool supported = [] {
#if defined(__aarch64__)
    return (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0 && (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
#else
    return (getauxval(AT_HWCAP2) & HWCAP2_PMULL) != 0 && (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#endif
  }();
  return supported;
}

std::uint16_t update_pmull(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  return len == WHOLE_BLOCK ? update_whole_block(reg, data) : update_any(reg, data, len);
}

}  // namespace braxel::crc_detail
