#pragma once
// The transmit file: a plain sequence of 768-byte frames, no header, no
// trailer.  Each frame is a fill-byte preamble, the sync word, one 512-byte
// data block of the input (the last one zero-padded), the block CRC high byte
// first, and a fill-byte postamble.  What writes frames, what reads them back
// and what checksums their blocks all take the layout from here.

#include <array>
#include <cstddef>
#include <cstdint>

namespace braxel {

inline constexpr std::uint8_t FRAME_FILL = 0x50;
inline constexpr std::size_t PREAMBLE_LEN = 100;
inline constexpr std::array<std::uint8_t, 4> FRAME_SYNC = {0x39, 0x15, 0xED, 0x30};
inline constexpr std::size_t BLOCK_LEN = 512;
inline constexpr std::size_t CRC_LEN = 2;
inline constexpr std::size_t POSTAMBLE_LEN = 150;
inline constexpr std::size_t FRAME_LEN =
    PREAMBLE_LEN + FRAME_SYNC.size() + BLOCK_LEN + CRC_LEN + POSTAMBLE_LEN;
static_assert(FRAME_LEN == 768);

inline constexpr std::size_t SYNC_OFFSET = PREAMBLE_LEN;
inline constexpr std::size_t BLOCK_OFFSET = SYNC_OFFSET + FRAME_SYNC.size();
inline constexpr std::size_t CRC_OFFSET = BLOCK_OFFSET + BLOCK_LEN;
inline constexpr std::size_t POSTAMBLE_OFFSET = CRC_OFFSET + CRC_LEN;

// Number of frames for an input of `length` bytes: at least one, even for an
// empty input.
constexpr std::uint64_t frame_count(std::uint64_t length) noexcept {
  return length == 0 ? 1 : (length - 1) / BLOCK_LEN + 1;
}

}  // namespace braxel
