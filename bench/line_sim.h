#pragma once
// What the simulations of combining share: the sender's side of a span, bit
// by bit as the modulator sends it, its line bits hit independently, and
// the rows of a table run on a pool of threads.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "check/combine.h"
#include "frame/block_crc.h"
#include "frame/line_coding.h"

namespace braxel::bench {

using Block = std::array<std::uint8_t, BLOCK_LEN>;

// The span's line bits (packed MSB first) for the frame that carries
// `block`, sent with the scrambler's register `reg` and NRZI's `level` where
// an earlier pass would have left them.
inline void encode_span(const Block& block, const LineCoding& coding, std::uint32_t reg, unsigned level,
                        std::uint8_t* span) {
  std::uint8_t bytes[FRAME_SYNC.size() + BLOCK_LEN + CRC_LEN];
  std::copy(FRAME_SYNC.begin(), FRAME_SYNC.end(), bytes);
  std::copy(block.begin(), block.end(), bytes + FRAME_SYNC.size());
  const std::uint16_t crc = block_crc_update(CRC_INIT, block.data(), BLOCK_LEN);
  bytes[FRAME_SYNC.size() + BLOCK_LEN] = static_cast<std::uint8_t>(crc >> 8);
  bytes[FRAME_SYNC.size() + BLOCK_LEN + 1] = static_cast<std::uint8_t>(crc);
  std::memset(span, 0, COMBINE_SPAN_BYTES);
  const std::size_t skip = 8 * sizeof bytes - COMBINE_SPAN_BITS;
  std::size_t out = 0;
  for (std::size_t n = 0; n < 8 * sizeof bytes; ++n) {
    unsigned bit = (bytes[n / 8] >> (7 - n % 8)) & 1u;
    if (coding.nrzi) {
      if (bit == 0) level ^= 1u;
      bit = level;
    }
    bit = scramble_bit(reg, bit);
    if (n >= skip) {
      span[out / 8] = static_cast<std::uint8_t>(span[out / 8] | (bit << (7 - out % 8)));
      ++out;
    }
  }
}

// Flips the span's line bits at gaps drawn from `gap` (geometric at the
// line's error rate), cheaper than a draw per bit.
inline void hit_span(std::uint8_t* span, std::geometric_distribution<long>& gap, std::mt19937_64& rng) {
  for (long at = gap(rng); at < static_cast<long>(COMBINE_SPAN_BITS); at += 1 + gap(rng))
    span[at / 8] = static_cast<std::uint8_t>(span[at / 8] ^ (0x80u >> (at % 8)));
}

// Runs `run(i)` for each row index on `threads` threads (at least one), each
// taking the next row not yet taken.
template <typename Run>
void run_rows(std::size_t rows, unsigned threads, Run run) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < rows;) run(i);
    });
  for (auto& t : pool) t.join();
}

}  // namespace braxel::bench
