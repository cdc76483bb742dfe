#include "check/numbering.h"

#include <gtest/gtest.h>

#include <vector>

namespace braxel {
namespace {

ScannedFrame frame(std::int64_t block, bool good, std::uint16_t crc) {
  ScannedFrame f;
  f.block = block;
  f.bit_offset = static_cast<std::uint64_t>(block + 10) * FRAME_BITS;
  f.complete = true;
  f.good = good;
  f.crc_found = crc;
  f.crc_computed = good ? crc : static_cast<std::uint16_t>(crc ^ 1);
  f.data.fill(static_cast<std::uint8_t>(crc));
  return f;
}

struct Seen {
  std::int64_t scanner_block;
  std::int64_t block;
  std::uint32_t ordinal;
  bool disagrees;
  bool operator==(const Seen&) const = default;
};

class Collect final : public PlacedSink {
 public:
  void placed(const PlacedFrame& p) override {
    seen.push_back(Seen{p.frame.block, p.block, p.ordinal, p.disagrees});
  }
  std::vector<Seen> seen;
};

std::vector<Seen> place(const std::vector<std::uint16_t>* manifest, const std::vector<ScannedFrame>& frames,
                        std::size_t max_pending = DEFAULT_PENDING_FRAMES) {
  Collect out;
  ManifestCrcs crcs;
  if (manifest != nullptr)
    for (const std::uint16_t crc : *manifest) crcs.push_back(crc);
  BlockNumbering numbering(manifest != nullptr ? &crcs : nullptr, out, max_pending);
  for (const ScannedFrame& f : frames) numbering.frame(f);
  numbering.finish();
  return out.seen;
}

TEST(BlockNumbering, WithoutManifestTheScannersNumbersStand) {
  const auto seen = place(nullptr, {frame(-1, false, 7), frame(0, true, 1), frame(3, true, 2)});
  EXPECT_EQ(seen, (std::vector<Seen>{{-1, -1, 0, false}, {0, 0, 1, false}, {3, 3, 2, false}}));
}

struct ManifestCase {
  const char* name;
  std::vector<std::uint16_t> manifest;
  std::vector<ScannedFrame> frames;
  std::size_t max_pending;
  std::vector<std::int64_t> blocks;  // as placed, in order
  std::vector<bool> disagrees;
};

class BlockNumberingManifest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(BlockNumberingManifest, PlacesEveryFrame) {
  const ManifestCase& c = GetParam();
  const auto seen = place(&c.manifest, c.frames, c.max_pending);
  ASSERT_EQ(seen.size(), c.frames.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].ordinal, i) << i;
    EXPECT_EQ(seen[i].scanner_block, c.frames[i].block) << i;
    EXPECT_EQ(seen[i].block, c.blocks[i]) << i;
    EXPECT_EQ(seen[i].disagrees, c.disagrees[i]) << i;
  }
}

// CTest shows a case by its name, not by the bytes of its fields.
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockNumberingManifest,
    ::testing::Values(
        ManifestCase{"unique", {10, 11, 12, 13, 14, 15}, {frame(-1, false, 0), frame(0, true, 13), frame(2, true, 15)},
                     16, {2, 3, 5}, {false, false, false}},
        // 20 stands at 0 and 2; the next good frame's CRC leaves only 2.
        ManifestCase{"duplicate settled later", {20, 21, 20, 23}, {frame(0, true, 20), frame(1, false, 9), frame(1, true, 23)},
                     16, {2, 3, 3}, {false, false, false}},
        ManifestCase{"never settled takes the earliest", {5, 5, 5}, {frame(0, true, 5), frame(1, true, 5)},
                     16, {0, 1}, {false, false}},
        ManifestCase{"pending limit takes the earliest", {5, 5, 5, 9}, {frame(0, true, 5), frame(1, true, 5), frame(2, true, 9)},
                     2, {0, 1, 2}, {false, false, true}},
        ManifestCase{"later frame refutes", {30, 31, 32}, {frame(0, true, 31), frame(1, true, 99)},
                     16, {1, 2}, {false, true}},
        ManifestCase{"beyond the manifest's end", {30, 31}, {frame(0, true, 31), frame(1, true, 40)},
                     16, {1, 2}, {false, true}},
        ManifestCase{"first CRC not in manifest", {1, 2, 3}, {frame(0, true, 77), frame(1, true, 2)},
                     16, {0, 1}, {true, false}},
        ManifestCase{"no good frame", {1, 2, 3}, {frame(0, false, 1), frame(1, false, 2)},
                     16, {0, 1}, {false, false}}),
    [](const auto& test) {
      std::string n = test.param.name;
      for (char& ch : n)
        if (ch == ' ' || ch == '\'') ch = '_';
      return n;
    });

}  // namespace
}  // namespace braxel
