/*
 * Searches stream words for sync words and settles at run time which kernel does the work.
 * sync_find calls through g_find, which starts out at resolve_and_find; the first call picks a
 * kernel, stores it there and completes the search with it. The two scalar kernels are defined
 * here, while the vector ones are reached through kernel_fn when their build macros are set.
 */
#include "frame/sync_search.h"

#include <atomic>

#define BRAXEL_SYNC_TARGET
#if !defined(BRAXEL_SCAN_COMPACT)
#include "frame/sync_search_core.h"
#endif
#include "frame/sync_search_kernels.h"
#include "frame/cpu_features.h"

namespace braxel {
namespace sync_detail {

namespace {

// Distance to the complement is 32 - d, so one count covers both polarities: with e = 3, d = 30
// passes as an inverted word with 2 errors.
bool near(std::uint32_t bits, std::uint32_t word, unsigned e) noexcept {
  const unsigned d = popcount32(bits ^ word);
  return d <= e || d >= 32 - e;
}

#if !defined(BRAXEL_SCAN_COMPACT)
// Inlined into its caller, so that a limit given as a constant folds into
// the comparisons.
BRAXEL_SYNC_INLINE std::size_t find1(const std::uint64_t* words, std::size_t n, unsigned limit,
                                     std::uint64_t* mask) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t m = sync_mask(words[i], words[i + 1], limit);
    if (m != 0) {
      *mask = m;
      return i;
    }
  }
  return n;
}
#endif

}  // namespace

std::size_t find_compact(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                         std::uint64_t* mask) noexcept {
  // Past 15 the two tests in near() would meet: at e = 16 every d passes and each position would
  // match.
  const unsigned e = max_errors < MAX_SYNC_ERRORS ? max_errors : MAX_SYNC_ERRORS;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t m = 0;
    for (unsigned k = 0; k < 64; ++k) {
      // k = 0 stands apart because a shift by 64 is undefined. At k = 40 the upper 32 bits are the
      // last 24 of words[i] and the first 8 of words[i + 1].
      const std::uint64_t at = k == 0 ? words[i] : (words[i] << k) | (words[i + 1] >> (64 - k));
      const auto bits = static_cast<std::uint32_t>(at >> 32);
      if (near(bits, SYNC_WORD_MSB, e) || near(bits, SYNC_WORD_LSB, e)) m |= std::uint64_t{1} << (63 - k);
    }
    if (m != 0) {
      *mask = m;
      return i;
    }
  }
  return n;
}

std::size_t find_portable(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                          std::uint64_t* mask) noexcept {
#if defined(BRAXEL_SCAN_COMPACT)
  // The bit-sliced core is not included in this build, so find1 does not exist here.
  return find_compact(words, n, max_errors, mask);
#else
  const unsigned e = max_errors < MAX_SYNC_ERRORS ? max_errors : MAX_SYNC_ERRORS;
  // The usual limit as a constant: its comparisons fold into the count.
  return e == DEFAULT_MAX_SYNC_ERRORS ? find1(words, n, DEFAULT_MAX_SYNC_ERRORS, mask) : find1(words, n, e, mask);
#endif
}

}  // namespace sync_detail

namespace {

// A kernel that was not built in falls out of the switch to portable, so the result is never null.
// The processor is not asked here: callers check sync_kernel_available first.
SyncFindFn kernel_fn(SyncKernel kernel) noexcept {
  switch (kernel) {
    case SyncKernel::compact: return sync_detail::find_compact;
    case SyncKernel::portable: break;
    case SyncKernel::avx2:
#if defined(BRAXEL_HAVE_AVX2)
      return sync_detail::find_avx2;
#else
      break;
#endif
    case SyncKernel::avx512:
#if defined(BRAXEL_HAVE_AVX512)
      return sync_detail::find_avx512;
#else
      break;
#endif
    case SyncKernel::avx512vbmi2:
#if defined(BRAXEL_HAVE_AVX512)
      return sync_detail::find_avx512vbmi2;
#else
      break;
#endif
    case SyncKernel::neon:
#if defined(BRAXEL_HAVE_NEON)
      return sync_detail::find_neon;
#else
      break;
#endif
  }
  return sync_detail::find_portable;
}

// The fastest first; compact is for builds that must be small, never chosen.
// "avx512" in the variable turns off both kernels that need it.
SyncKernel choose_kernel() noexcept {
  const bool no_avx512 = cpu_feature_disabled(sync_kernel_name(SyncKernel::avx512));
  // Order decides, as the first kernel to pass is taken: with only avx512vbmi2 disabled the loop
  // goes on to avx512, with avx512 disabled to avx2.
  for (const SyncKernel k : {SyncKernel::avx512vbmi2, SyncKernel::avx512, SyncKernel::avx2, SyncKernel::neon}) {
    if (!sync_kernel_available(k) || cpu_feature_disabled(sync_kernel_name(k))) continue;
    if (no_avx512 && (k == SyncKernel::avx512vbmi2 || k == SyncKernel::avx512)) continue;
    return k;
  }
  return SyncKernel::portable;
}

std::size_t resolve_and_find(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                             std::uint64_t* mask) noexcept;

// As for the CRC: a trampoline asks the processor once, then the pointer
// goes straight to the chosen kernel.
std::atomic<SyncFindFn> g_find{resolve_and_find};

std::size_t resolve_and_find(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                             std::uint64_t* mask) noexcept {
  const SyncFindFn fn = kernel_fn(choose_kernel());
  // Threads that race here each make the choice and store it. Only the pointer itself is handed
  // over, so relaxed order is enough.
  g_find.store(fn, std::memory_order_relaxed);
  return fn(words, n, max_errors, mask);
}

}  // namespace

std::size_t sync_find(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                      std::uint64_t* mask) noexcept {
  return g_find.load(std::memory_order_relaxed)(words, n, max_errors, mask);
}

// choose_kernel also passes these names to cpu_feature_disabled, so changing one changes what
// turns that kernel off.
const char* sync_kernel_name(SyncKernel kernel) noexcept {
  switch (kernel) {
    case SyncKernel::compact: return "compact";
    case SyncKernel::portable: return "portable";
    case SyncKernel::avx2: return "avx2";
    case SyncKernel::avx512: return "avx512";
    case SyncKernel::avx512vbmi2: return "avx512vbmi2";
    case SyncKernel::neon: return "neon";
  }
  return "unknown";
}

bool sync_kernel_available(SyncKernel kernel) noexcept {
  switch (kernel) {
    case SyncKernel::compact:
    case SyncKernel::portable: return true;
    case SyncKernel::avx2:
#if defined(BRAXEL_HAVE_AVX2)
      return sync_detail::avx2_supported();
#else
      return false;
#endif
    case SyncKernel::avx512:
#if defined(BRAXEL_HAVE_AVX512)
      return sync_detail::avx512_supported();
#else
      return false;
#endif
    case SyncKernel::avx512vbmi2:
#if defined(BRAXEL_HAVE_AVX512)
      return sync_detail::avx512vbmi2_supported();
#else
      return false;
#endif
    case SyncKernel::neon:
#if defined(BRAXEL_HAVE_NEON)
      return true;
#else
      return false;
#endif
  }
  return false;
}

// The check comes first because a kernel can be built in and still use instructions this processor
// lacks.
SyncFindFn sync_kernel_function(SyncKernel kernel) noexcept {
  return kernel_fn(sync_kernel_available(kernel) ? kernel : SyncKernel::portable);
}

// Works the choice out afresh instead of reading g_find, which holds the trampoline until the
// first search.
SyncKernel sync_kernel_in_use() noexcept { return choose_kernel(); }

}  // namespace braxel
