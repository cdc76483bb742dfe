// The neon kernel: the portable kernel's count over two 64-bit lanes at
// once, words i and i + 1 side by side, each full adder's carry one bit
// select.  Advanced SIMD is part of every 64-bit ARM processor, so the
// build alone decides: nothing here is asked of the processor at run time.

#include <arm_neon.h>

#include <cstring>

#define BRAXEL_SYNC_TARGET
#include "frame/sync_search_kernels.h"

namespace braxel::sync_detail {
namespace {

typedef std::uint64_t Lanes2 __attribute__((vector_size(16)));

inline uint64x2_t as_neon(Lanes2 v) {
  uint64x2_t x;
  std::memcpy(&x, &v, sizeof x);
  return x;
}

inline Lanes2 as_lanes(uint64x2_t x) {
  Lanes2 v;
  std::memcpy(&v, &x, sizeof v);
  return v;
}

// Declared before the count is, so that its adders take this for Lanes2:
// where a and b differ the carry is c, where they agree it is either.
inline void full_add(Lanes2 a, Lanes2 b, Lanes2 c, Lanes2& sum, Lanes2& carry) {
  const Lanes2 t = a ^ b;
  sum = t ^ c;
  carry = as_lanes(vbslq_u64(as_neon(t), as_neon(c), as_neon(a)));
}

}  // namespace
}  // namespace braxel::sync_detail

#include "frame/sync_search_core.h"

namespace braxel::sync_detail {
namespace {

inline Lanes2 load2(const std::uint64_t* p) {
  Lanes2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Inlined into its caller, so that a limit given as a constant folds into
// the comparisons.
BRAXEL_SYNC_INLINE std::size_t find2(const std::uint64_t* words, std::size_t n, unsigned limit,
                                     std::uint64_t* mask) {
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const Lanes2 m = sync_mask(load2(words + i), load2(words + i + 1), limit);
    if ((m[0] | m[1]) == 0) continue;
    *mask = m[0] != 0 ? m[0] : m[1];
    return m[0] != 0 ? i : i + 1;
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

}  // namespace

std::size_t find_neon(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                      std::uint64_t* mask) noexcept {
  const unsigned e = max_errors < MAX_SYNC_ERRORS ? max_errors : MAX_SYNC_ERRORS;
  // The usual limit as a constant: its comparisons fold into the count.
  return e == DEFAULT_MAX_SYNC_ERRORS ? find2(words, n, DEFAULT_MAX_SYNC_ERRORS, mask) : find2(words, n, e, mask);
}

}  // namespace braxel::sync_detail
