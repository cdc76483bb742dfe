// The avx2 kernel: the portable kernel's count over four 64-bit lanes at
// once, words i to i + 3 side by side.  Only this file uses instructions
// beyond baseline x86-64, through function-level target attributes; nothing
// here runs unless avx2_supported() said yes.

#include <cstring>

#define BRAXEL_SYNC_TARGET __attribute__((target("avx2")))
#include "frame/sync_search_core.h"
#include "frame/sync_search_kernels.h"

namespace braxel::sync_detail {
namespace {

typedef std::uint64_t Lanes4 __attribute__((vector_size(32)));

BRAXEL_SYNC_TARGET inline Lanes4 load4(const std::uint64_t* p) {
  Lanes4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Inlined into its caller, so that a limit given as a constant folds into
// the comparisons.
BRAXEL_SYNC_TARGET BRAXEL_SYNC_INLINE std::size_t find4(const std::uint64_t* words, std::size_t n,
                                                        unsigned limit, std::uint64_t* mask) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Lanes4 m = sync_mask(load4(words + i), load4(words + i + 1), limit);
    if ((m[0] | m[1] | m[2] | m[3]) == 0) continue;
    for (std::size_t k = 0; k < 4; ++k)
      if (m[k] != 0) {
        *mask = m[k];
        return i + k;
      }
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

bool avx2_supported() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

BRAXEL_SYNC_TARGET std::size_t find_avx2(const std::uint64_t* words, std::size_t n,
                                         unsigned max_errors, std::uint64_t* mask) noexcept {
  const unsigned e = max_errors < MAX_SYNC_ERRORS ? max_errors : MAX_SYNC_ERRORS;
  // The usual limit as a constant: its comparisons fold into the count.
  return e == DEFAULT_MAX_SYNC_ERRORS ? find4(words, n, DEFAULT_MAX_SYNC_ERRORS, mask) : find4(words, n, e, mask);
}

}  // namespace braxel::sync_detail
