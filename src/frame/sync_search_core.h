#pragma once
// The count every sync search kernel runs, written once over a lane type V:
// std::uint64_t for the portable kernel, a vector of 64-bit lanes for the
// others.  Each bit of a lane stands for one start position; for each of
// them the 32 mismatches against the sync word are summed bit-sliced by a
// tree of full adders, so 64 positions cost what one would bit by bit.
//
// Each kernel's file defines BRAXEL_SYNC_TARGET (its function attributes)
// before including this, and everything here has internal linkage, so that
// no code built for one processor is ever merged into another's.

#include <cstddef>
#include <cstdint>

#include "frame/sync_search.h"

#ifndef BRAXEL_SYNC_TARGET
#error "define BRAXEL_SYNC_TARGET before including sync_search_core.h"
#endif

#if defined(__GNUC__) || defined(__clang__)
#define BRAXEL_SYNC_INLINE __attribute__((always_inline)) inline
#else
#define BRAXEL_SYNC_INLINE inline
#endif

namespace braxel::sync_detail {
namespace {

template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE void full_add(V a, V b, V c, V& sum, V& carry) {
  const V t = a ^ b;
  sum = t ^ c;
  carry = (a & b) | (t & c);
}

template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE void half_add(V a, V b, V& sum, V& carry) {
  sum = a ^ b;
  carry = a & b;
}

// c[0..5]: the number of set inputs among m[0..31], lane by lane, as a
// binary number (0 to 32).
template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE void count32(const V* m, V* c) {
  V s1[12], c2[16], c4[8], c8[4], c16[2];
  // Weight 1: 32 inputs down to one bit.
  for (int i = 0; i < 10; ++i) full_add(m[3 * i], m[3 * i + 1], m[3 * i + 2], s1[i], c2[i]);
  s1[10] = m[30];
  s1[11] = m[31];
  V t1[4];
  for (int i = 0; i < 4; ++i) full_add(s1[3 * i], s1[3 * i + 1], s1[3 * i + 2], t1[i], c2[10 + i]);
  V u1;
  full_add(t1[0], t1[1], t1[2], u1, c2[14]);
  half_add(u1, t1[3], c[0], c2[15]);
  // Weight 2: 16 terms.
  V s2[6];
  for (int i = 0; i < 5; ++i) full_add(c2[3 * i], c2[3 * i + 1], c2[3 * i + 2], s2[i], c4[i]);
  s2[5] = c2[15];
  V t2[2];
  for (int i = 0; i < 2; ++i) full_add(s2[3 * i], s2[3 * i + 1], s2[3 * i + 2], t2[i], c4[5 + i]);
  half_add(t2[0], t2[1], c[1], c4[7]);
  // Weight 4: 8 terms.
  V s4[4];
  full_add(c4[0], c4[1], c4[2], s4[0], c8[0]);
  full_add(c4[3], c4[4], c4[5], s4[1], c8[1]);
  s4[2] = c4[6];
  s4[3] = c4[7];
  V t4;
  full_add(s4[0], s4[1], s4[2], t4, c8[2]);
  half_add(t4, s4[3], c[2], c8[3]);
  // Weight 8: 4 terms; weight 16: 2.
  V t8;
  full_add(c8[0], c8[1], c8[2], t8, c16[0]);
  half_add(t8, c8[3], c[3], c16[1]);
  half_add(c16[0], c16[1], c[4], c[5]);
}

// Lanes whose count c is at most k.  k is the same for every lane, so each
// of its bits picks the step instead of entering the arithmetic.
template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE V at_most(const V* c, unsigned k) {
  V gt{};
  V eq = ~V{};
  for (int b = 5; b >= 0; --b) {
    if ((k >> b) & 1u) {
      eq = eq & c[b];
    } else {
      gt = gt | (eq & c[b]);
      eq = eq & ~c[b];
    }
  }
  return ~gt;
}

// Lanes whose count c is at least k.
template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE V at_least(const V* c, unsigned k) {
  V lt{};
  V eq = ~V{};
  for (int b = 5; b >= 0; --b) {
    if ((k >> b) & 1u) {
      lt = lt | (eq & ~c[b]);
      eq = eq & c[b];
    } else {
      eq = eq & ~c[b];
    }
  }
  return ~lt;
}

// Lanes where the 32 bits t[0..31] lie within e errors of `word` or of its
// complement (32 - e or more errors against the word).
template <std::uint32_t Word, class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE V within(const V* t, unsigned e) {
  V m[32];
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 32
#endif
  for (int j = 0; j < 32; ++j) m[j] = ((Word >> (31 - j)) & 1u) ? ~t[j] : t[j];
  V c[6];
  count32(m, c);
  return at_most(c, e) | at_least(c, 32 - e);
}

// The mask for the 64 start positions of each lane: w0 holds those
// positions' first bits, w1 the word after.  e <= MAX_SYNC_ERRORS.
template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE V sync_mask(V w0, V w1, unsigned e) {
  V t[32];
  t[0] = w0;
  for (int j = 1; j < 32; ++j) t[j] = (w0 << j) | (w1 >> (64 - j));
  return within<SYNC_WORD_MSB>(t, e) | within<SYNC_WORD_LSB>(t, e);
}

}  // namespace
}  // namespace braxel::sync_detail
