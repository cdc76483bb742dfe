#pragma once
// The bit-level search for sync words: the part of scanning a capture that
// touches every bit when no frame is locked.  The kernels behind sync_find
// all give the same masks; they differ only in speed and in what the
// processor must offer.  Tests and benchmarks name, check and run each one.

#include <cstddef>
#include <cstdint>

#include "frame/frame_format.h"

namespace braxel {

// Bits set in x.  The one count both the scanner and the compact kernel use;
// a plain expression, so that it folds at compile time and needs no
// instruction a build may lack.
constexpr unsigned popcount32(std::uint32_t x) noexcept {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return (x * 0x01010101u) >> 24;
}

// Line bits in a sync word.  The search counts 32 mismatches at a time.
inline constexpr unsigned SYNC_BITS = 8 * FRAME_SYNC.size();
static_assert(SYNC_BITS == 32, "the search kernels compare 32 bits at a time");

namespace sync_detail {
// FRAME_SYNC as one word in the order its bits go out, with each byte's
// bits reversed when `lsb_first`.
constexpr std::uint32_t sync_word(bool lsb_first) noexcept {
  std::uint32_t w = 0;
  for (const std::uint8_t byte : FRAME_SYNC) {
    unsigned b = byte;
    if (lsb_first) {
      unsigned r = 0;
      for (int k = 0; k < 8; ++k) r |= ((b >> k) & 1u) << (7 - k);
      b = r;
    }
    w = (w << 8) | b;
  }
  return w;
}
}  // namespace sync_detail

// The sync word as it stands in the bit stream when the frame's bytes went
// out most significant bit first, and when they went out least significant
// bit first (each byte's bits reversed).  The complement of either is the
// same frame with its polarity inverted.
inline constexpr std::uint32_t SYNC_WORD_MSB = sync_detail::sync_word(false);
inline constexpr std::uint32_t SYNC_WORD_LSB = sync_detail::sync_word(true);
// Bits where the two bit orders of the word agree: the kernels count those
// once for both.
inline constexpr unsigned SYNC_SAME_BITS = popcount32(~(SYNC_WORD_MSB ^ SYNC_WORD_LSB));

// Bit errors accepted in a sync word unless the caller says otherwise.  At
// 3, random data holds a chance match about once per 800 KB (each costs one
// CRC and is then dropped), while a sync word survives a line error rate at
// which its frame would fail its CRC anyway.  Values above MAX_SYNC_ERRORS
// (sync_search.h) count as MAX_SYNC_ERRORS.
inline constexpr unsigned DEFAULT_MAX_SYNC_ERRORS = 3;
// Bit errors above this are taken as this many: past 15 a word and its
// complement are both within reach of every 32 bits.
inline constexpr unsigned MAX_SYNC_ERRORS = 15;

//   compact   one start position at a time, with a population count: small
//             code, for builds that must be small (BRAXEL_SCAN_COMPACT makes
//             it the portable kernel too).
//   portable  64 start positions at a time, counted bit-sliced in plain C++:
//             runs everywhere.
//   avx2      the same count over four 64-bit lanes; x86-64 processors with
//             AVX2, GCC or Clang builds outside Windows.
//   avx512    the same count over eight 64-bit lanes, its adders in
//             three-input logic steps; x86-64 processors with AVX-512F, in the
//             same builds as avx2.
//   avx512vbmi2  avx512 with each join of two words one step; processors
//             with AVX512-VBMI2 too.  BRAXEL_DISABLE_CPU_FEATURES=avx512
//             turns both off.
//   neon      the same count over two 64-bit lanes of Advanced SIMD; 64-bit
//             ARM builds (GCC), where every processor has it.
enum class SyncKernel { compact, portable, avx2, avx512, avx512vbmi2, neon };

inline constexpr SyncKernel ALL_SYNC_KERNELS[] = {SyncKernel::compact, SyncKernel::portable, SyncKernel::avx2,
                                                  SyncKernel::avx512, SyncKernel::avx512vbmi2, SyncKernel::neon};

// Reads words[0..n] (n + 1 words: the stream bits, the first in the most
// significant bit of words[0]).  Returns the first i < n for which some 32
// bits starting in word i lie within `max_errors` bit errors of one of the
// four forms of the sync word, and stores in *mask which: bit 63 - k stands
// for the 32 bits starting at bit 64 i + k.  Returns n (and leaves *mask
// alone) when there is none.
using SyncFindFn = std::size_t (*)(const std::uint64_t* words, std::size_t n,
                                   unsigned max_errors, std::uint64_t* mask) noexcept;

// Does that with the fastest kernel this processor supports, chosen once on
// first use.
std::size_t sync_find(const std::uint64_t* words, std::size_t n, unsigned max_errors,
                      std::uint64_t* mask) noexcept;

// Lower-case name of a kernel, for test and benchmark reports.
const char* sync_kernel_name(SyncKernel kernel) noexcept;

// Whether `kernel` was built in and the processor can run it; compact and
// portable always are.
bool sync_kernel_available(SyncKernel kernel) noexcept;

// The function behind sync_find for `kernel`; portable's for a kernel that
// is not available.
SyncFindFn sync_kernel_function(SyncKernel kernel) noexcept;

// The kernel sync_find runs in this process: the fastest available one that
// BRAXEL_DISABLE_CPU_FEATURES does not name (src/frame/cpu_features.h).
SyncKernel sync_kernel_in_use() noexcept;

}  // namespace braxel
