#include "frame/block_crc.h"

#include <array>

namespace braxel {
namespace {

constexpr std::array<std::uint16_t, 256> make_byte_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b)
    table[b] = block_crc_step(0, b);
  return table;
}

constexpr std::array<std::uint16_t, 256> BYTE_TABLE = make_byte_table();

}  // namespace

std::uint16_t block_crc_update(std::uint16_t reg, const std::uint8_t* data,
                               std::size_t len) noexcept {
  for (std::size_t i = 0; i < len; ++i)
    reg = static_cast<std::uint16_t>((reg << 8) ^ BYTE_TABLE[(reg >> 8) ^ data[i]]);
  return reg;
}

}  // namespace braxel
