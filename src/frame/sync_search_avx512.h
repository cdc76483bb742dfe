#pragma once
// The avx512 kernels' count, for the two files that build it: the portable
// kernel's count over eight 64-bit lanes at once, words i to i + 7 side by
// side, each full adder two three-input logic steps (vpternlogq).  The
// including file defines BRAXEL_SYNC_TARGET (avx512f, with avx512vbmi2 for
// the kernel that joins two words in one vpshldq) and, for that one,
// BRAXEL_SYNC_JOIN_VBMI2.  Everything here has internal linkage.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#ifndef BRAXEL_SYNC_TARGET
#error "define BRAXEL_SYNC_TARGET before including sync_search_avx512.h"
#endif

namespace braxel::sync_detail {
namespace {

typedef std::uint64_t Lanes8 __attribute__((vector_size(64)));

BRAXEL_SYNC_TARGET inline __m512i as_m512(Lanes8 v) {
  __m512i x;
  std::memcpy(&x, &v, sizeof x);
  return x;
}

BRAXEL_SYNC_TARGET inline Lanes8 as_lanes(__m512i x) {
  Lanes8 v;
  std::memcpy(&v, &x, sizeof v);
  return v;
}

// Declared before the count is, so that its adders take these for Lanes8.
BRAXEL_SYNC_TARGET inline void full_add(Lanes8 a, Lanes8 b, Lanes8 c, Lanes8& sum, Lanes8& carry) {
  const __m512i x = as_m512(a), y = as_m512(b), z = as_m512(c);
  sum = as_lanes(_mm512_ternarylogic_epi64(x, y, z, 0x96));    // a ^ b ^ c
  carry = as_lanes(_mm512_ternarylogic_epi64(x, y, z, 0xE8));  // two of them or more
}

#if defined(BRAXEL_SYNC_JOIN_VBMI2)
// One vpshldq.  Its count must be an immediate: once the count's loop is
// unrolled, j is a constant and the switch folds away.
BRAXEL_SYNC_TARGET inline Lanes8 join_words(Lanes8 a, Lanes8 b, int j) {
  const __m512i x = as_m512(a), y = as_m512(b);
  __m512i r = x;
  switch (j) {
    case 1: r = _mm512_shldi_epi64(x, y, 1); break;
    case 2: r = _mm512_shldi_epi64(x, y, 2); break;
    case 3: r = _mm512_shldi_epi64(x, y, 3); break;
    case 4: r = _mm512_shldi_epi64(x, y, 4); break;
    case 5: r = _mm512_shldi_epi64(x, y, 5); break;
    case 6: r = _mm512_shldi_epi64(x, y, 6); break;
    case 7: r = _mm512_shldi_epi64(x, y, 7); break;
    case 8: r = _mm512_shldi_epi64(x, y, 8); break;
    case 9: r = _mm512_shldi_epi64(x, y, 9); break;
    case 10: r = _mm512_shldi_epi64(x, y, 10); break;
    case 11: r = _mm512_shldi_epi64(x, y, 11); break;
    case 12: r = _mm512_shldi_epi64(x, y, 12); break;
    case 13: r = _mm512_shldi_epi64(x, y, 13); break;
    case 14: r = _mm512_shldi_epi64(x, y, 14); break;
    case 15: r = _mm512_shldi_epi64(x, y, 15); break;
    case 16: r = _mm512_shldi_epi64(x, y, 16); break;
    case 17: r = _mm512_shldi_epi64(x, y, 17); break;
    case 18: r = _mm512_shldi_epi64(x, y, 18); break;
    case 19: r = _mm512_shldi_epi64(x, y, 19); break;
    case 20: r = _mm512_shldi_epi64(x, y, 20); break;
    case 21: r = _mm512_shldi_epi64(x, y, 21); break;
    case 22: r = _mm512_shldi_epi64(x, y, 22); break;
    case 23: r = _mm512_shldi_epi64(x, y, 23); break;
    case 24: r = _mm512_shldi_epi64(x, y, 24); break;
    case 25: r = _mm512_shldi_epi64(x, y, 25); break;
    case 26: r = _mm512_shldi_epi64(x, y, 26); break;
    case 27: r = _mm512_shldi_epi64(x, y, 27); break;
    case 28: r = _mm512_shldi_epi64(x, y, 28); break;
    case 29: r = _mm512_shldi_epi64(x, y, 29); break;
    case 30: r = _mm512_shldi_epi64(x, y, 30); break;
    case 31: r = _mm512_shldi_epi64(x, y, 31); break;
    case 32: r = _mm512_shldi_epi64(x, y, 32); break;
    case 33: r = _mm512_shldi_epi64(x, y, 33); break;
    case 34: r = _mm512_shldi_epi64(x, y, 34); break;
    case 35: r = _mm512_shldi_epi64(x, y, 35); break;
    case 36: r = _mm512_shldi_epi64(x, y, 36); break;
    case 37: r = _mm512_shldi_epi64(x, y, 37); break;
    case 38: r = _mm512_shldi_epi64(x, y, 38); break;
    case 39: r = _mm512_shldi_epi64(x, y, 39); break;
    case 40: r = _mm512_shldi_epi64(x, y, 40); break;
    case 41: r = _mm512_shldi_epi64(x, y, 41); break;
    case 42: r = _mm512_shldi_epi64(x, y, 42); break;
    case 43: r = _mm512_shldi_epi64(x, y, 43); break;
    case 44: r = _mm512_shldi_epi64(x, y, 44); break;
    case 45: r = _mm512_shldi_epi64(x, y, 45); break;
    case 46: r = _mm512_shldi_epi64(x, y, 46); break;
    case 47: r = _mm512_shldi_epi64(x, y, 47); break;
    case 48: r = _mm512_shldi_epi64(x, y, 48); break;
    case 49: r = _mm512_shldi_epi64(x, y, 49); break;
    case 50: r = _mm512_shldi_epi64(x, y, 50); break;
    case 51: r = _mm512_shldi_epi64(x, y, 51); break;
    case 52: r = _mm512_shldi_epi64(x, y, 52); break;
    case 53: r = _mm512_shldi_epi64(x, y, 53); break;
    case 54: r = _mm512_shldi_epi64(x, y, 54); break;
    case 55: r = _mm512_shldi_epi64(x, y, 55); break;
    case 56: r = _mm512_shldi_epi64(x, y, 56); break;
    case 57: r = _mm512_shldi_epi64(x, y, 57); break;
    case 58: r = _mm512_shldi_epi64(x, y, 58); break;
    case 59: r = _mm512_shldi_epi64(x, y, 59); break;
    case 60: r = _mm512_shldi_epi64(x, y, 60); break;
    case 61: r = _mm512_shldi_epi64(x, y, 61); break;
    case 62: r = _mm512_shldi_epi64(x, y, 62); break;
    case 63: r = _mm512_shldi_epi64(x, y, 63); break;
  }
  return as_lanes(r);
}
#endif

}  // namespace
}  // namespace braxel::sync_detail

#include "frame/sync_search_core.h"

namespace braxel::sync_detail {
namespace {

BRAXEL_SYNC_TARGET inline Lanes8 load8(const std::uint64_t* p) {
  Lanes8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Inlined into its caller, so that a limit given as a constant folds into
// the comparisons.
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE std::size_t find8(const std::uint64_t* words, std::size_t n, unsigned limit,
                                                        std::uint64_t* mask) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i m = as_m512(sync_mask(load8(words + i), load8(words + i + 1), limit));
    const unsigned lanes = _mm512_test_epi64_mask(m, m);
    if (lanes == 0) continue;
    const auto k = static_cast<unsigned>(__builtin_ctz(lanes));
    *mask = as_lanes(m)[k];
    return i + k;
  }
  for (; i < n; ++i) {
    const std::uint64_t m = sync_mask(words[i], words[i + 1], limit);
    if (m != 0) {
      *mask = m;
      return i;
    }
  }
  return n;
}

BRAXEL_SYNC_TARGET inline std::size_t find_avx512_lanes(const std::uint64_t* words, std::size_t n,
                                                        unsigned max_errors, std::uint64_t* mask) {
  const unsigned e = max_errors < MAX_SYNC_ERRORS ? max_errors : MAX_SYNC_ERRORS;
  // The usual limit as a constant: its comparisons fold into the count.
  return e == DEFAULT_MAX_SYNC_ERRORS ? find8(words, n, DEFAULT_MAX_SYNC_ERRORS, mask) : find8(words, n, e, mask);
}

}  // namespace
}  // namespace braxel::sync_detail
