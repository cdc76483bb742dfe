// The avx512vbmi2 kernel (sync_search_avx512.h): the avx512 kernel with
// each join of two words one vpshldq (AVX512-VBMI2).  Nothing here runs
// unless avx512vbmi2_supported() said yes.

#define BRAXEL_SYNC_TARGET __attribute__((target("avx512f,avx512vbmi2")))
#define BRAXEL_SYNC_JOIN_VBMI2
#include "frame/sync_search_avx512.h"
#include "frame/sync_search_kernels.h"

namespace braxel::sync_detail {

bool avx512vbmi2_supported() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vbmi2");
}

BRAXEL_SYNC_TARGET std::size_t find_avx512vbmi2(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                                                std::uint64_t* mask) noexcept {
  return find_avx512_lanes(words, n, max_errors, mask);
}

}  // namespace braxel::sync_detail
