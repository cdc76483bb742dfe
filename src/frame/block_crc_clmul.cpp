// The clmul kernel: the block seen as one long polynomial, folded 16 bytes
// at a time with carry-less multiplication.  Four lanes run side by side so
// that the multiplier's latency is hidden; one Barrett reduction at the end
// turns what is left into the 16-bit register.
//
// Only this file uses instructions beyond baseline x86-64, through
// function-level target attributes; nothing here runs unless
// clmul_supported() said yes.

#include <cpuid.h>
#include <immintrin.h>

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

constexpr std::uint64_t GENERATOR = 0x10000u | CRC_POLY;  // P(x), x^16 included

// x^n mod P for any n, taken from the reference step itself: one byte with
// bit j set gives x^(16 + j), and each zero byte multiplies by x^8.
constexpr std::uint64_t xpow_mod(unsigned n) {
  if (n < 16) return std::uint64_t{1} << n;
  const unsigned k = n - 16;
  std::uint16_t reg = block_crc_step(0, 1u << (k % 8));
  for (unsigned i = 0; i < k / 8; ++i) reg = block_crc_step(reg, 0);
  return reg;
}

// floor(x^64 / P) by long division; degree 48.
constexpr std::uint64_t barrett_quotient() {
  std::uint64_t q = std::uint64_t{1} << 48;
  std::uint64_t r = static_cast<std::uint64_t>(CRC_POLY) << 48;  // x^64 - x^48 * P
  for (int d = 63; d >= 16; --d) {
    if ((r >> d) & 1) {
      q |= std::uint64_t{1} << (d - 16);
      r ^= GENERATOR << (d - 16);
    }
  }
  return q;
}

struct Product {
  std::uint64_t hi, lo;
};

constexpr Product clmul_const(std::uint64_t a, std::uint64_t b) {
  Product p{0, 0};
  for (int i = 0; i < 64; ++i) {
    if ((b >> i) & 1) {
      p.lo ^= a << i;
      if (i != 0) p.hi ^= a >> (64 - i);
    }
  }
  return p;
}

constexpr std::uint64_t MU = barrett_quotient();
// x^64 = MU * P + r with deg r < 16: the quotient is exact.
static_assert(clmul_const(MU, GENERATOR).hi == 1 && clmul_const(MU, GENERATOR).lo >> 16 == 0);

// Folding a 128-bit piece A = A_hi x^64 + A_lo forward by D bits:
// A x^D == A_hi (x^(D+64) mod P) + A_lo (x^D mod P), which fits in 80 bits.
struct FoldConstants {
  long long hi, lo;
};
constexpr FoldConstants fold_by(unsigned bits) {
  return {static_cast<long long>(xpow_mod(bits + 64)), static_cast<long long>(xpow_mod(bits))};
}

constexpr FoldConstants FOLD_128 = fold_by(128);
constexpr FoldConstants FOLD_256 = fold_by(256);
constexpr FoldConstants FOLD_384 = fold_by(384);
constexpr FoldConstants FOLD_512 = fold_by(512);
constexpr std::uint64_t X64_MOD_P = xpow_mod(64);
constexpr std::uint64_t X80_MOD_P = xpow_mod(80);
static_assert(xpow_mod(16) == CRC_POLY);

constexpr std::size_t LANES = 4;
constexpr std::size_t CHUNK = 16;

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

BRAXEL_CLMUL_TARGET inline __m128i clmul_scalar(std::uint64_t a, std::uint64_t b) {
  return _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)),
                              _mm_cvtsi64_si128(static_cast<long long>(b)), 0x00);
}

BRAXEL_CLMUL_TARGET inline std::uint64_t low64(__m128i v) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
}

BRAXEL_CLMUL_TARGET inline std::uint64_t high64(__m128i v) { return low64(_mm_unpackhi_epi64(v, v)); }

// The register left by a message whose pending part is the 128-bit X:
// X * x^16 mod P.
BRAXEL_CLMUL_TARGET std::uint16_t reduce(__m128i x) {
  // X x^16 = X_hi x^80 + X_lo x^16  ==  X_hi (x^80 mod P) + X_lo x^16: < 80 bits.
  const __m128i s = _mm_xor_si128(clmul_scalar(high64(x), X80_MOD_P),
                                  _mm_slli_si128(_mm_move_epi64(x), 2));
  // The 16 bits above x^64 folded down once more: < 64 bits.
  const std::uint64_t w = low64(s) ^ low64(clmul_scalar(high64(s), X64_MOD_P));
  // Barrett: quotient floor(w / P) from MU, then w - quotient * P.
  const std::uint64_t quotient = low64(_mm_srli_si128(clmul_scalar(w >> 16, MU), 6));
  return static_cast<std::uint16_t>(w ^ low64(clmul_scalar(quotient, GENERATOR)));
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

BRAXEL_CLMUL_TARGET
std::uint16_t update_clmul(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept {
  if (len < LANES * CHUNK) return update_slice(reg, data, len);

  __m128i x[LANES];
  for (std::size_t i = 0; i < LANES; ++i) x[i] = load_be(data + i * CHUNK);
  x[0] = _mm_xor_si128(x[0], _mm_set_epi64x(static_cast<long long>(std::uint64_t{reg} << 48), 0));
  data += LANES * CHUNK;
  len -= LANES * CHUNK;

  const __m128i k512 = constants(FOLD_512);
  while (len >= LANES * CHUNK) {
    for (std::size_t i = 0; i < LANES; ++i) x[i] = _mm_xor_si128(fold(x[i], k512), load_be(data + i * CHUNK));
    data += LANES * CHUNK;
    len -= LANES * CHUNK;
  }

  __m128i acc = _mm_xor_si128(_mm_xor_si128(fold(x[0], constants(FOLD_384)), fold(x[1], constants(FOLD_256))),
                              _mm_xor_si128(fold(x[2], constants(FOLD_128)), x[3]));
  const __m128i k128 = constants(FOLD_128);
  while (len >= CHUNK) {
    acc = _mm_xor_si128(fold(acc, k128), load_be(data));
    data += CHUNK;
    len -= CHUNK;
  }
  return update_slice(reduce(acc), data, len);
}

}  // namespace braxel::crc_detail
