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

#if (defined(__GNUC__) || defined(__clang__)) && !defined(BRAXEL_SCAN_COMPACT)
#define BRAXEL_SYNC_INLINE __attribute__((always_inline)) inline
#else
#define BRAXEL_SYNC_INLINE inline
#endif
// Every loop here is unrolled whole, so that each term is a register; a
// build for size (BRAXEL_SCAN_COMPACT) keeps the loops.
#if defined(BRAXEL_SCAN_COMPACT)
#define BRAXEL_SYNC_UNROLL
#elif defined(__clang__)
#define BRAXEL_SYNC_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define BRAXEL_SYNC_UNROLL _Pragma("GCC unroll 32")
#else
#define BRAXEL_SYNC_UNROLL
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

// The number of set inputs, lane by lane, as a binary number: Wallace trees
// of full adders, each weight's terms taken three at a time, sums staying in
// the weight and carries going up.  Written out: the compilers keep every
// term in a register only when no index is left to compute.
//
// c[0..3] for m[0..13] (at most 14).
template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE void count14(const V* m, V* c) {
  V s1[6], t1[2], w2[7], s2[2], w4[3], v2;
  BRAXEL_SYNC_UNROLL
  for (int i = 0; i < 4; ++i) full_add(m[3 * i], m[3 * i + 1], m[3 * i + 2], s1[i], w2[i]);
  s1[4] = m[12];
  s1[5] = m[13];
  full_add(s1[0], s1[1], s1[2], t1[0], w2[4]);
  full_add(s1[3], s1[4], s1[5], t1[1], w2[5]);
  half_add(t1[0], t1[1], c[0], w2[6]);
  full_add(w2[0], w2[1], w2[2], s2[0], w4[0]);
  full_add(w2[3], w2[4], w2[5], s2[1], w4[1]);
  full_add(s2[0], s2[1], w2[6], v2, w4[2]);
  c[1] = v2;
  full_add(w4[0], w4[1], w4[2], c[2], c[3]);
}

// c[0..4] for m[0..17] (at most 18).
template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE void count18(const V* m, V* c) {
  V s1[6], t1[2], w2[9], s2[3], w4[4], s4, w8[2];
  BRAXEL_SYNC_UNROLL
  for (int i = 0; i < 6; ++i) full_add(m[3 * i], m[3 * i + 1], m[3 * i + 2], s1[i], w2[i]);
  full_add(s1[0], s1[1], s1[2], t1[0], w2[6]);
  full_add(s1[3], s1[4], s1[5], t1[1], w2[7]);
  half_add(t1[0], t1[1], c[0], w2[8]);
  BRAXEL_SYNC_UNROLL
  for (int i = 0; i < 3; ++i) full_add(w2[3 * i], w2[3 * i + 1], w2[3 * i + 2], s2[i], w4[i]);
  full_add(s2[0], s2[1], s2[2], c[1], w4[3]);
  full_add(w4[0], w4[1], w4[2], s4, w8[0]);
  half_add(s4, w4[3], c[2], w8[1]);
  half_add(w8[0], w8[1], c[3], c[4]);
}

// z[0..5] = x + (y or its complement) + carry_in, modulo 64; x has Nx
// bits, y Ny (above them zeros, or ones when complemented).
template <int Nx, int Ny, bool ComplementY, class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE void add6(const V* x, const V* y, bool carry_in, V* z) {
  V carry = carry_in ? ~V{} : V{};
  BRAXEL_SYNC_UNROLL
  for (int i = 0; i < 6; ++i) {
    const V xi = i < Nx ? x[i] : V{};
    V yi = i < Ny ? y[i] : V{};
    if (ComplementY) yi = ~yi;
    full_add(xi, yi, carry, z[i], carry);
  }
}

// c[0..5] += k, modulo 64, k the same for every lane.
template <unsigned K, class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE void add_constant6(V* c) {
  V carry{};
  BRAXEL_SYNC_UNROLL
  for (int i = 0; i < 6; ++i) {
    if ((K >> i) & 1u) {
      const V next = c[i] | carry;
      c[i] = ~(c[i] ^ carry);
      carry = next;
    } else {
      const V next = c[i] & carry;
      c[i] = c[i] ^ carry;
      carry = next;
    }
  }
}

// Lanes whose count c is at most k.  k is the same for every lane, so each
// of its bits picks the step instead of entering the arithmetic.
template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE V at_most(const V* c, unsigned k) {
  V gt{};
  V eq = ~V{};
  BRAXEL_SYNC_UNROLL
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
  return k == 0 ? ~V{} : ~at_most(c, k - 1);
}

// Lanes whose count c (0 to 32) is at most e or at least 32 - e: within e
// errors of a word or of its complement.
template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE V near(const V* c, unsigned e) {
  return at_most(c, e) | at_least(c, 32 - e);
}

// Bits where the two forms of the word agree (SAME) and differ (DIFF): the
// mismatches against the most-significant-first word, summed over each set
// apart, give both counts.  Against the least-significant-first word the
// DIFF set's mismatches are its matches: count = same + (|DIFF| - diff).
constexpr std::uint32_t SYNC_SAME = ~(SYNC_WORD_MSB ^ SYNC_WORD_LSB);
constexpr int SAME_BITS = static_cast<int>(SYNC_SAME_BITS);
constexpr int SYNC_DIFF_BITS = 32 - SAME_BITS;
static_assert(SAME_BITS == 14, "count14 and count18 are written out for this sync word's split");

// The bit numbers (0: the first on the line) of each set.
template <bool Same>
constexpr auto bits_where() {
  struct List {
    int at[32];
  } list{};
  int n = 0;
  for (int j = 0; j < 32; ++j)
    if ((((SYNC_SAME >> (31 - j)) & 1u) != 0) == Same) list.at[n++] = j;
  return list;
}
constexpr auto SAME_LIST = bits_where<true>();
constexpr auto DIFF_LIST = bits_where<false>();
constexpr const int* SAME_AT = SAME_LIST.at;
constexpr const int* DIFF_AT = DIFF_LIST.at;
static_assert(SAME_LIST.at[SAME_BITS - 1] != 0 && DIFF_LIST.at[SYNC_DIFF_BITS] == 0);

// The bits of w0 from bit j on (0 < j < 64), then w1's first j.  A kernel
// whose processor does this in one step declares a join_words of its own
// lane type in this namespace before including this file.
template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE V join_words(V w0, V w1, int j) {
  return (w0 << j) | (w1 >> (64 - j));
}

// Lanes whose bit j (of the 32 from each start position) differs from the
// most-significant-first word's.
template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE V mismatch(V w0, V w1, int j) {
  const V t = j == 0 ? w0 : join_words(w0, w1, j);
  return ((SYNC_WORD_MSB >> (31 - j)) & 1u) ? ~t : t;
}

// The mask for the 64 start positions of each lane: w0 holds those
// positions' first bits, w1 the word after.  e <= MAX_SYNC_ERRORS.
template <class V>
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE V sync_mask(V w0, V w1, unsigned e) {
  // Each set's terms made just before its count takes them, so that no
  // more of them are live at once than one count needs.
  V same[SAME_BITS], diff[SYNC_DIFF_BITS];
  BRAXEL_SYNC_UNROLL
  for (int i = 0; i < SAME_BITS; ++i) same[i] = mismatch(w0, w1, SAME_AT[i]);
  V a[4], b[5], msb[6], lsb[6];
  count14(same, a);
  BRAXEL_SYNC_UNROLL
  for (int i = 0; i < SYNC_DIFF_BITS; ++i) diff[i] = mismatch(w0, w1, DIFF_AT[i]);
  count18(diff, b);
  add6<4, 5, false>(a, b, false, msb);
  add6<4, 5, true>(a, b, true, lsb);  // same - diff
  add_constant6<SYNC_DIFF_BITS>(lsb);
  return near(msb, e) | near(lsb, e);
}

}  // namespace
}  // namespace braxel::sync_detail
