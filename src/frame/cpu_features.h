#pragma once
// The processor's instruction-set extensions a run may be told not to use.
// BRAXEL_DISABLE_CPU_FEATURES lists them, separated by commas or spaces:
// avx512, avx2 and neon (the sync search's wide kernels), clmul and pmull (the
// CRC's carry-less kernels).  The dispatchers then choose as on a processor
// without them (the portable sync kernel, the table CRC), so that those
// kernels run end to end where the fast ones would win; the test suite runs
// its black-box groups once so.  Names it does not know are ignored.

#if defined(BRAXEL_HAVE_AVX2) || defined(BRAXEL_HAVE_AVX512) || defined(BRAXEL_HAVE_CLMUL) || defined(BRAXEL_HAVE_PMULL) || \
    defined(BRAXEL_HAVE_NEON)
#include <cstdlib>
#endif

namespace braxel {

inline constexpr char DISABLE_CPU_FEATURES_VARIABLE[] = "BRAXEL_DISABLE_CPU_FEATURES";

// Whether `list` (the variable's value; null when unset) names `feature`
// as one whole item.
constexpr bool feature_listed(const char* list, const char* feature) noexcept {
  if (list == nullptr) return false;
  const auto separator = [](char c) { return c == ',' || c == ' '; };
  while (*list != '\0') {
    while (separator(*list)) ++list;
    const char* f = feature;
    while (*list != '\0' && !separator(*list) && *list == *f) {
      ++list;
      ++f;
    }
    if (*f == '\0' && (*list == '\0' || separator(*list))) return true;
    while (*list != '\0' && !separator(*list)) ++list;
  }
  return false;
}

// Whether this run was told not to use `feature`.  Asked only by builds
// that have a kernel needing one: the others (MS-DOS) have no environment.
inline bool cpu_feature_disabled(const char* feature) noexcept {
#if defined(BRAXEL_HAVE_AVX2) || defined(BRAXEL_HAVE_AVX512) || defined(BRAXEL_HAVE_CLMUL) || defined(BRAXEL_HAVE_PMULL) || \
    defined(BRAXEL_HAVE_NEON)
  return feature_listed(std::getenv(DISABLE_CPU_FEATURES_VARIABLE), feature);
#else
  static_cast<void>(feature);
  return false;
#endif
}

}  // namespace braxel
