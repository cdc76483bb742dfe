#include "frame/block_crc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace braxel {
namespace {

std::uint16_t reference_crc(const std::vector<std::uint8_t>& data, std::uint16_t reg = CRC_INIT) {
  for (const std::uint8_t b : data) reg = block_crc_step(reg, b);
  return reg;
}

std::vector<std::uint8_t> block_of(const std::string& text, std::size_t len) {
  std::vector<std::uint8_t> block(text.begin(), text.end());
  block.resize(len, 0);
  return block;
}

struct KnownCrc {
  const char* what;
  std::vector<std::uint8_t> data;
  std::uint16_t crc;
};

std::vector<KnownCrc> known_crcs() {
  return {
      {"check string", block_of("123456789", 9), 0x29B1},
      {"empty input's block", block_of("", 512), 0x1634},
      {"abc padded to a block", block_of("abc", 512), 0x867A},
      {"nothing at all", {}, CRC_INIT},
  };
}

// Known answers, fed one-shot, split at every point, and byte by byte.
TEST(BlockCrc, KnownAnswers) {
  for (const KnownCrc& k : known_crcs()) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(reference_crc(k.data), k.crc);
    EXPECT_EQ(block_crc_update(CRC_INIT, k.data.data(), k.data.size()), k.crc);
    for (std::size_t split = 0; split <= k.data.size(); ++split) {
      const std::uint16_t head = block_crc_update(CRC_INIT, k.data.data(), split);
      ASSERT_EQ(block_crc_update(head, k.data.data() + split, k.data.size() - split), k.crc)
          << "split at " << split;
    }
    std::uint16_t reg = CRC_INIT;
    for (const std::uint8_t b : k.data) reg = block_crc_update(reg, &b, 1);
    EXPECT_EQ(reg, k.crc);
  }
}

TEST(BlockCrc, StepUsesOnlyLowEightBitsOfByte) {
  for (unsigned b = 0; b < 256; ++b) {
    for (const unsigned high : {0x100u, 0xFF00u, 0xABCD00u, 0xFFFFFF00u}) {
      ASSERT_EQ(block_crc_step(0x1D0F, b | high), block_crc_step(0x1D0F, b)) << b << " " << high;
    }
  }
}

// A block followed by its own CRC, high byte first, leaves a zero register:
// the property the receiver's check rests on.
TEST(BlockCrc, BlockFollowedByItsCrcGivesZero) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> block(510);
  for (auto& b : block) b = static_cast<std::uint8_t>(rng());
  const std::uint16_t crc = reference_crc(block);
  block.push_back(static_cast<std::uint8_t>(crc >> 8));
  block.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  EXPECT_EQ(reference_crc(block), 0);
}

TEST(BlockCrc, UpdateMatchesStepOnRandomData) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> data(rng() % 2048);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const auto start = static_cast<std::uint16_t>(rng());
    ASSERT_EQ(block_crc_update(start, data.data(), data.size()), reference_crc(data, start))
        << "length " << data.size();
  }
}

}  // namespace
}  // namespace braxel
