// The clmul kernel: the block seen as one long polynomial, folded 16 bytes
// at a time with carry-less multiplication.  Four lanes run side by side so
// that the multiplier's latency is hidden; at the end one more fold and the
// slice tables turn what is left into the 16-bit register.
//
// Only this file uses instructions beyond baseline x86-64, through
// function-level target attributes; nothing here runs unless
// clmul_supported() said yes.

#include <cpuid.h>
#include <immintrin.h>

#include <array>

#include "frame/block_crc.h"
#include "frame/block_crc_kernels.h"

namespace braxel::crc_detail {
namespace {

// --- Constants, all derived at compile time from the generator ---------------
//
// Data bytes are polynomial coefficients, most significant bit first.  The
// register after a message M with start register 0 is M * x^16 mod P, and a
// start register R enters as R * x^(8 * len): the same as XORing R into the
// first two data bytes.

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
  long long hi, lo;
};
constexpr FoldConstants fold_by(unsigned bits) {
  return {static_cast<long long>(xpow_mod(bits + 64)), static_cast<long long>(xpow_mod(bits))};
}

constexpr std::uint64_t X64_MOD_P = xpow_mod(64);
static_assert(xpow_mod(16) == CRC_POLY);

constexpr std::size_t LANES = 4;
constexpr std::size_t CHUNK = 16;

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
constexpr std::array<FoldConstants, Lanes> LANE_FOLDS = lane_folds<Lanes>();
constexpr FoldConstants FOLD_ONE_CHUNK = fold_by(128);

// --- The kernel ----------------------------------------------------------------

#define BRAXEL_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

BRAXEL_CLMUL_TARGET inline __m128i load_be(const std::uint8_t* p) {
  // Byte 0 becomes the most significant byte, as in the polynomial.
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

BRAXEL_CLMUL_TARGET inline __m128i fold(__m128i acc, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), _mm_clmulepi64_si128(acc, k, 0x00));
}

BRAXEL_CLMUL_TARGET inline __m128i constants(FoldConstants k) { return _mm_set_epi64x(k.hi, k.lo); }

// The register left by a message whose pending part is the 128-bit X:
// X x^16 mod P.  With U = X_hi (x^64 mod P) + X_lo, which fits in 80 bits,
// that is U x^16 mod P: the register after U's ten bytes from 0, which the
// slice tables give in one parallel step.  Everything stays in vector
// registers until the lookups: this is the tail every call waits for.
BRAXEL_CLMUL_TARGET inline std::uint16_t reduce(__m128i x) {
  const __m128i k = _mm_cvtsi64_si128(static_cast<long long>(X64_MOD_P));
  const __m128i u = _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x01), _mm_move_epi64(x));
  const auto lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(u));
  const auto hi = static_cast<unsigned>(_mm_extract_epi16(u, 4));
  const SliceTables& t = SLICE_TABLES;
  const unsigned a = t[9][(hi >> 8) & 0xFF] ^ t[8][hi & 0xFF] ^ t[7][lo >> 56] ^ t[6][(lo >> 48) & 0xFF];
  const unsigned b = t[5][(lo >> 40) & 0xFF] ^ t[4][(lo >> 32) & 0xFF] ^ t[3][(lo >> 24) & 0xFF];
  const unsigned c = t[2][(lo >> 16) & 0xFF] ^ t[1][(lo >> 8) & 0xFF] ^ t[0][lo & 0xFF];
  return static_cast<std::uint16_t>(a ^ b ^ c);
}

// Inlined into both of its callers so that for a whole block, whose length
// is known here, every loop unrolls and no counting is left.
template <std::size_t Lanes>
BRAXEL_CLMUL_TARGET __attribute__((always_inline)) inline std::uint16_t update_lanes(
    std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  if (len < Lanes * CHUNK) return update_slice(reg, data, len);

  __m128i x[Lanes];
  for (std::size_t i = 0; i < Lanes; ++i) x[i] = load_be(data + i * CHUNK);
  x[0] = _mm_xor_si128(x[0], _mm_set_epi64x(static_cast<long long>(std::uint64_t{reg} << 48), 0));
  data += Lanes * CHUNK;
  len -= Lanes * CHUNK;

  const __m128i k_lanes = constants(LANE_FOLDS<Lanes>[Lanes - 1]);
#pragma GCC unroll 8
  while (len >= Lanes * CHUNK) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < Lanes; ++i) x[i] = _mm_xor_si128(fold(x[i], k_lanes), load_be(data + i * CHUNK));
    data += Lanes * CHUNK;
    len -= Lanes * CHUNK;
  }

  // Each lane is brought forward to the end of the last one.
  __m128i acc = x[Lanes - 1];
#pragma GCC unroll 8
  for (std::size_t i = 0; i + 1 < Lanes; ++i)
    acc = _mm_xor_si128(acc, fold(x[i], constants(LANE_FOLDS<Lanes>[i])));
  const __m128i k128 = constants(FOLD_ONE_CHUNK);
  while (len >= CHUNK) {
    acc = _mm_xor_si128(fold(acc, k128), load_be(data));
    data += CHUNK;
    len -= CHUNK;
  }
  const std::uint16_t folded = reduce(acc);
  return len == 0 ? folded : update_slice(folded, data, len);
}

BRAXEL_CLMUL_TARGET std::uint16_t update_whole_block(std::uint16_t reg, const std::uint8_t* data) noexcept {
  return update_lanes<LANES>(reg, data, WHOLE_BLOCK);
}

BRAXEL_CLMUL_TARGET std::uint16_t update_any(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  return update_lanes<LANES>(reg, data, len);
}

}  // namespace

bool clmul_supported() noexcept {
  static const bool supported = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSSE3) != 0;
  }();
  return supported;
}

std::uint16_t update_clmul(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  return len == WHOLE_BLOCK ? update_whole_block(reg, data) : update_any(reg, data, len);
}

}  // namespace braxel::crc_detail
