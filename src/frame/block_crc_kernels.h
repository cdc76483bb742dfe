#pragma once
// The kernels behind block_crc_update, for block_crc.cpp and the carry-less
// multiplication unit.  Each takes any start register and any length.

#include <cstddef>
#include <cstdint>

namespace braxel::crc_detail {

std::uint16_t update_bitwise(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept;
std::uint16_t update_slice(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept;

#if defined(BRAXEL_HAVE_CLMUL)
// True when the processor has every instruction update_clmul uses.
bool clmul_supported() noexcept;
std::uint16_t update_clmul(std::uint16_t reg, const std::uint8_t* data, std::size_t len) noexcept;
#endif

}  // namespace braxel::crc_detail
