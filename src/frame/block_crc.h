#pragma once
// Block CRC of a frame: CRC-16 with polynomial 0x1021 taken most significant
// bit first, start value 0xFFFF, no reflection and no final XOR.  Over the
// nine ASCII bytes "123456789" it gives 0x29B1.

#include <cstddef>
#include <cstdint>

namespace braxel {

inline constexpr std::uint16_t CRC_INIT = 0xFFFF;
inline constexpr std::uint16_t CRC_POLY = 0x1021;

// The CRC's blind spot: a damaged frame passes its check once in 65,536
// times (2^-16, the CRC's width), as likely as any other of the 65,536
// values.  Every chance of a wrong block taken for good is worked out from
// this: the integer chances shift by DAMAGED_PASS_SHIFT, the others
// multiply by DAMAGED_PASS_CHANCE.
inline constexpr unsigned DAMAGED_PASS_SHIFT = 16;
inline constexpr double DAMAGED_PASS_CHANCE = 1.0 / static_cast<double>(std::uint32_t{1} << DAMAGED_PASS_SHIFT);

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
// first use (block_crc_kernels.h lists them).
std::uint16_t block_crc_update(std::uint16_t reg, const std::uint8_t* data,
                               std::size_t len) noexcept;

}  // namespace braxel
