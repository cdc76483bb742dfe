#pragma once
// From capture bytes to line words, and the line decoders a word at a time:
// the scanner's input side, shared by the scan of one coding and the trials
// of all of them.  The decoders' word steps are frame/line_coding.h's.

#include <bit>
#include <cstdint>
#include <cstring>

#include "frame/frame_scanner.h"
#include "frame/line_coding.h"
#include "frame/sync_search.h"

namespace braxel::scan {

constexpr unsigned popcount64(std::uint64_t x) noexcept {
  return popcount32(static_cast<std::uint32_t>(x)) + popcount32(static_cast<std::uint32_t>(x >> 32));
}

constexpr std::uint64_t swap_bytes(std::uint64_t v) noexcept {
  v = ((v & 0x00FF00FF00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFu);
  v = ((v & 0x0000FFFF0000FFFFu) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFu);
  return (v << 32) | (v >> 32);
}

inline std::uint64_t load_be64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = swap_bytes(v);
  return v;
}

inline void store_be64(std::uint8_t* p, std::uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) v = swap_bytes(v);
  std::memcpy(p, &v, sizeof v);
}

// Each byte's bits in the opposite order, bytes in place.
constexpr std::uint64_t reverse_byte_bits(std::uint64_t x) noexcept {
  x = ((x >> 1) & 0x5555555555555555u) | ((x & 0x5555555555555555u) << 1);
  x = ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
  return ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((x & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

// The low bits of eight unpacked bytes as one byte, the first in the most
// significant bit: one multiply gathers them without carries, since every
// product lands on a bit of its own.
inline std::uint64_t gather_low_bits(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = swap_bytes(v);
  return ((v & 0x0101010101010101u) * 0x8040201008040201u) >> 56;
}

// Line bits of one group of capture bytes (8, or 64 unpacked) as a word.
template <BitPacking Packing>
std::uint64_t line_word(const std::uint8_t* p) noexcept {
  if constexpr (Packing == BitPacking::msb_first) {
    return load_be64(p);
  } else if constexpr (Packing == BitPacking::lsb_first) {
    return reverse_byte_bits(load_be64(p));
  } else {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | gather_low_bits(p + 8 * i);
    return w;
  }
}

}  // namespace braxel::scan
