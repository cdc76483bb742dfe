#pragma once
// The kernels behind block_crc_update, and the means for tests and
// benchmarks to name, check and run each one.  Every kernel takes any start
// register and any length and gives exactly block_crc_step's result.

#include <array>
#include <bit>
#include <cstring>
#include <cstddef>
#include <cstdint>

#include "frame/block_crc.h"
#include "frame/frame_format.h"

namespace braxel {

// The ways block_crc_update can do its work.  All give identical results;
// they differ only in speed and in what the processor must offer.
//   bitwise  block_crc_step byte by byte: the reference, slow.
//   slice    16 bytes per step through tables built at compile time; plain
//            C++, runs everywhere.
//   clmul    carry-less multiplication folding 64 bytes per step; x86-64
//            processors with PCLMULQDQ and SSSE3, GCC or Clang builds only.
//   pmull    the same folding with ARMv8's 64-bit polynomial multiply; ARM
//            Linux processors with the crypto extension, GCC builds.
enum class CrcKernel { bitwise, slice, clmul, pmull };

inline constexpr CrcKernel ALL_CRC_KERNELS[] = {CrcKernel::bitwise, CrcKernel::slice,
                                                CrcKernel::clmul, CrcKernel::pmull};

// Lower-case name of a kernel, for test and benchmark reports.
const char* crc_kernel_name(CrcKernel kernel) noexcept;

// Whether `kernel` was built into this program and the processor it runs on
// can execute it.  bitwise and slice are always available.
bool crc_kernel_available(CrcKernel kernel) noexcept;

using CrcUpdateFn = std::uint16_t (*)(std::uint16_t reg, const std::uint8_t* data,
                                      std::size_t len) noexcept;

// The function that does block_crc_update's work with `kernel`, whatever the
// processor prefers: how tests and benchmarks run a kernel of their choice.
// A kernel that is not available is never run: slice's function comes back
// instead.  A benchmark that calls it pays per call what block_crc_update
// does: one indirect call.
CrcUpdateFn crc_kernel_function(CrcKernel kernel) noexcept;

// The kernel whose function block_crc_update has installed: what it
// actually calls, not what it would choose.  Settles the choice first if no
// CRC has been run yet.
CrcKernel crc_kernel_in_use() noexcept;

}  // namespace braxel

namespace braxel::crc_detail {

// The carry-less kernels (clmul, pmull) give the length the writer always
// asks for, a frame's whole data block, a path of their own with the length
// fixed at compile time.
inline constexpr std::size_t WHOLE_BLOCK = BLOCK_LEN;

inline constexpr std::size_t SLICES = 16;
// Entries of 16 bits where the build asks for them (DOS: 8 KiB of its one
// 64 KiB segment instead of 16, with no loss in whole runs under DOSBox and
// no operand-size prefix on each load); elsewhere 32, the layout the
// benchmarks of those builds were measured with.
#if defined(BRAXEL_SLICE_ENTRY_BITS) && BRAXEL_SLICE_ENTRY_BITS == 16
using SliceEntry = std::uint16_t;
#else
using SliceEntry = std::uint32_t;
#endif
using SliceTables = std::array<std::array<SliceEntry, 256>, SLICES>;

// SLICE_TABLES[k][b] is the register after byte b and then k zero bytes,
// starting from 0.  The CRC is linear, so the register after n <= 16 bytes
// is the XOR of each byte's entry at its distance from the end, with the old
// register folded into the first two bytes.
constexpr SliceTables make_slice_tables() {
  SliceTables t{};
  for (unsigned b = 0; b < 256; ++b) t[0][b] = block_crc_step(0, b);
  for (std::size_t k = 1; k < SLICES; ++k)
    for (unsigned b = 0; b < 256; ++b) {
      const auto prev = static_cast<std::uint16_t>(t[k - 1][b]);
      t[k][b] = static_cast<std::uint16_t>((static_cast<unsigned>(prev) << 8) ^ t[0][prev >> 8]);
    }
  return t;
}

inline constexpr SliceTables SLICE_TABLES = make_slice_tables();

constexpr std::uint64_t byteswap64(std::uint64_t v) noexcept {
  std::uint64_t r = 0;
  for (int i = 0; i < 8; ++i, v >>= 8) r = (r << 8) | (v & 0xFF);
  return r;
}

// Keeps the compiler from turning a balanced XOR tree back into one long
// chain, which would put every lookup of a step on the path to the next.
#if defined(__GNUC__) || defined(__clang__)
#define BRAXEL_KEEP(x) __asm__("" : "+r"(x))
#else
#define BRAXEL_KEEP(x) ((void)0)
#endif

// The register after the 16 bytes at `p`.  Fourteen of the sixteen lookups
// do not depend on the register and are summed in a tree off the critical
// path; only the last two wait for it.  The indices come two ways, so that
// neither the ALUs nor the load units are left to do all the work: the first
// eight bytes are split by shifts from one 64-bit load (two per shift, the
// second being a register's second byte, which x86 reads for free), the last
// eight are loaded one by one.
inline std::uint16_t slice_step16(std::uint16_t reg, const std::uint8_t* p) noexcept {
  const SliceTables& t = SLICE_TABLES;
  std::uint64_t a;
  std::memcpy(&a, p, sizeof a);
  if constexpr (std::endian::native == std::endian::big) a = byteswap64(a);
  const unsigned head = t[15][(a & 0xFF) ^ (reg >> 8)] ^ t[14][((a >> 8) & 0xFF) ^ (reg & 0xFFu)];
  std::uint64_t w = a >> 16;
  BRAXEL_KEEP(w);
  unsigned x1 = t[13][w & 0xFF] ^ t[12][(w >> 8) & 0xFF];
  w >>= 16;
  BRAXEL_KEEP(w);
  unsigned x2 = t[11][w & 0xFF] ^ t[10][(w >> 8) & 0xFF];
  w >>= 16;
  BRAXEL_KEEP(w);
  unsigned x3 = t[9][w & 0xFF] ^ t[8][(w >> 8) & 0xFF];
  unsigned x4 = t[7][p[8]] ^ t[6][p[9]];
  unsigned x5 = t[5][p[10]] ^ t[4][p[11]];
  unsigned x6 = t[3][p[12]] ^ t[2][p[13]];
  unsigned x7 = t[1][p[14]] ^ t[0][p[15]];
  BRAXEL_KEEP(x1);
  BRAXEL_KEEP(x2);
  BRAXEL_KEEP(x3);
  BRAXEL_KEEP(x4);
  BRAXEL_KEEP(x5);
  BRAXEL_KEEP(x6);
  BRAXEL_KEEP(x7);
  unsigned rest = ((x1 ^ x2) ^ (x3 ^ x4)) ^ ((x5 ^ x6) ^ x7);
  BRAXEL_KEEP(rest);
  return static_cast<std::uint16_t>(rest ^ head);
}

std::uint16_t update_bitwise(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept;
std::uint16_t update_slice(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept;

#if defined(BRAXEL_HAVE_CLMUL)
// True when the processor has every instruction update_clmul uses.
bool clmul_supported() noexcept;
std::uint16_t update_clmul(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept;
#endif

#if defined(BRAXEL_HAVE_PMULL)
// True when the processor has every instruction update_pmull uses.
bool pmull_supported() noexcept;
std::uint16_t update_pmull(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept;
#endif

}  // namespace braxel::crc_detail
