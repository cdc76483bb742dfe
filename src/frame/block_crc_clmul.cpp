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

#include "frame/block_crc.h"
#include "frame/block_crc_fold.h"
#include "frame/block_crc_kernels.h"

namespace braxel::crc_detail {
namespace {

#define BRAXEL_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

BRAXEL_CLMUL_TARGET inline __m128i load_be(const std::uint8_t* p) {
  // Byte 0 becomes the most significant byte, as in the polynomial.
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

BRAXEL_CLMUL_TARGET inline __m128i fold(__m128i acc, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), _mm_clmulepi64_si128(acc, k, 0x00));
}

BRAXEL_CLMUL_TARGET inline __m128i constants(FoldConstants k) {
  return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

// X x^16 mod P for the pending 128-bit X, kept in vector registers until
// the table lookups.
BRAXEL_CLMUL_TARGET inline std::uint16_t reduce(__m128i x) {
  const __m128i k = _mm_cvtsi64_si128(static_cast<long long>(X64_MOD_P));
  const __m128i u = _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x01), _mm_move_epi64(x));
  return register_of_u80(static_cast<std::uint64_t>(_mm_cvtsi128_si64(u)),
                         static_cast<unsigned>(_mm_extract_epi16(u, 4)));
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
