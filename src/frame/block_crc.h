#pragma once
// Block CRC of a frame: CRC-16 with polynomial 0x1021 taken most significant
// bit first, start value 0xFFFF, no reflection and no final XOR.  Over the
// nine ASCII bytes "123456789" it gives 0x29B1.

#include <cstddef>
#include <cstdint>

namespace braxel {

inline constexpr std::uint16_t CRC_INIT = 0xFFFF;
inline constexpr std::uint16_t CRC_POLY = 0x1021;

// Feeds one data byte into the CRC register and returns the new register.
// Only the low 8 bits of `byte` count.  It works bit by bit with no table on
// purpose: this is the definition that every faster form is checked against.
constexpr std::uint16_t block_crc_step(std::uint16_t reg, unsigned byte) noexcept {
  reg = static_cast<std::uint16_t>(reg ^ ((byte & 0xFFu) << 8));
  for (int bit = 0; bit < 8; ++bit) {
    const bool top = (reg & 0x8000u) != 0;
    reg = static_cast<std::uint16_t>(reg << 1);
    if (top) reg = static_cast<std::uint16_t>(reg ^ CRC_POLY);
  }
  return reg;
}

// Runs the register over `len` bytes at `data` and returns it; the result is
// exactly that of folding block_crc_step over the same bytes, for any start
// register and any length (0 gives `reg` back), so a block may be fed in
// pieces.  Uses the fastest kernel this processor supports, chosen once on
// first use.
std::uint16_t block_crc_update(std::uint16_t reg, const std::uint8_t* data,
                               std::size_t len) noexcept;

// The ways block_crc_update can do its work.  All give identical results;
// they differ only in speed and in what the processor must offer.
//   bitwise  block_crc_step byte by byte: the reference, slow.
//   slice    16 bytes per step through tables built at compile time; plain
//            C++, runs everywhere.
//   clmul    carry-less multiplication folding 64 bytes per step; x86-64
//            processors with PCLMULQDQ and SSSE3, GCC or Clang builds only.
enum class CrcKernel { bitwise, slice, clmul };

inline constexpr CrcKernel ALL_CRC_KERNELS[] = {CrcKernel::bitwise, CrcKernel::slice,
                                                CrcKernel::clmul};

// Lower-case name of a kernel, for test and benchmark reports.
const char* crc_kernel_name(CrcKernel kernel) noexcept;

// Whether `kernel` was built into this program and the processor it runs on
// can execute it.  bitwise and slice are always available.
bool crc_kernel_available(CrcKernel kernel) noexcept;

// block_crc_update done by `kernel`, for tests and benchmarks that need
// every kernel, whatever the processor prefers.  A kernel that is not
// available is never run: slice does the work instead.
std::uint16_t crc_update_with(CrcKernel kernel, std::uint16_t reg, const std::uint8_t* data,
                              std::size_t len) noexcept;

// The function crc_update_with calls for `kernel`, looked up once, so that a
// benchmark pays per call only what block_crc_update does: one indirect call.
using CrcUpdateFn = std::uint16_t (*)(std::uint16_t reg, const std::uint8_t* data,
                                      std::size_t len) noexcept;
CrcUpdateFn crc_kernel_function(CrcKernel kernel) noexcept;

// The kernel block_crc_update uses on this processor: the fastest available.
CrcKernel crc_kernel_in_use() noexcept;

}  // namespace braxel
