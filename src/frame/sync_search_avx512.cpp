// The avx512 kernel (sync_search_avx512.h): AVX-512F, each join of two
// words two shifts and a merge.  Only this file and the avx512vbmi2 one use
// AVX-512, through function-level target attributes; nothing here runs
// unless avx512_supported() said yes.

#define BRAXEL_SYNC_TARGET __attribute__((target("avx512f")))
#include "frame/sync_search_avx512.h"
#include "frame/sync_search_kernels.h"

namespace braxel::sync_detail {

bool avx512_supported() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

BRAXEL_SYNC_TARGET std::size_t find_avx512(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                                           std::uint64_t* mask) noexcept {
  return find_avx512_lanes(words, n, max_errors, mask);
}

}  // namespace braxel::sync_detail
