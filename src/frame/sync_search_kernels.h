#pragma once
// The kernels behind sync_find, for its dispatcher.

#include <cstddef>
#include <cstdint>

namespace braxel::sync_detail {

std::size_t find_compact(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                         std::uint64_t* mask) noexcept;
std::size_t find_portable(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                          std::uint64_t* mask) noexcept;

#if defined(BRAXEL_HAVE_AVX2)
// True when the processor (and the system, for the wide registers) lets
// find_avx2 run.
bool avx2_supported() noexcept;
std::size_t find_avx2(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                      std::uint64_t* mask) noexcept;
#endif

#if defined(BRAXEL_HAVE_AVX512)
// True when the processor (and the system, for the wide registers) lets
// find_avx512 run.
bool avx512_supported() noexcept;
std::size_t find_avx512(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                        std::uint64_t* mask) noexcept;
bool avx512vbmi2_supported() noexcept;
std::size_t find_avx512vbmi2(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                             std::uint64_t* mask) noexcept;
#endif

#if defined(BRAXEL_HAVE_NEON)
std::size_t find_neon(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                      std::uint64_t* mask) noexcept;
#endif

}  // namespace braxel::sync_detail
