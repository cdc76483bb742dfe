#include "check/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <tuple>
#include <vector>

namespace braxel {
namespace {

// Output kept in memory, which can be made to fail. A write that would take the total past
// fail_after_ is refused whole and leaves the bytes as they were; a negative limit means no
// refusal.
class Memory final : public ByteSink {
 public:
  bool write(const std::uint8_t* buf, std::size_t n) override {
    if (fail_after_ >= 0 && bytes.size() + n > static_cast<std::size_t>(fail_after_)) return false;
    bytes.insert(bytes.end(), buf, buf + n);
    return true;
  }
  std::vector<std::uint8_t> bytes;
  long fail_after_ = -1;
};

// A whole frame whose block holds `end` bytes of `fill` and zeros after them. The fill also serves
// as the CRC, so frames with different fills differ in both; a bad frame gets a computed CRC one
// higher than the one found. These are not real CRCs of the data, so the ledgers must go by the
// frame's own fields.
ScannedFrame frame(bool good, std::uint8_t fill, int end = static_cast<int>(BLOCK_LEN)) {
  ScannedFrame f;
  f.complete = true;
  f.good = good;
  f.crc_found = fill;
  f.crc_computed = good ? fill : static_cast<std::uint16_t>(fill + 1);
  f.data.fill(0);
  for (int i = 0; i < end; ++i) f.data[static_cast<std::size_t>(i)] = fill;
  return f;
}

// The file expected for one block per fill; a fill of 0 stands for a block written as zeros.
std::vector<std::uint8_t> blocks_of(std::initializer_list<std::uint8_t> fills) {
  std::vector<std::uint8_t> out;
  for (const std::uint8_t f : fills) out.insert(out.end(), BLOCK_LEN, f);
  return out;
}

// Spreads the inclusive ranges into single block numbers, so that a test need not know how the
// blocks were grouped into ranges.
std::vector<std::int64_t> missing_list(const Summary& s) {
  std::vector<std::int64_t> out;
  for (const BlockRange& r : s.missing)
    for (std::int64_t b = r.first; b <= r.last; ++b) out.push_back(b);
  return out;
}

// Blocks found in one pass over the ranges: at a range's start, inside
// it, at its end, a range of one, and blocks that were not missing (before,
// between and after the ranges), which change nothing.
TEST(Summary, FoundBlocksCutTheirRanges) {
  Summary s;
  for (const BlockRange r : {BlockRange{0, 2}, BlockRange{5, 5}, BlockRange{7, 11}}) append(s.missing, r);
  s.bad = 9;
  GrowingList<CopyRecord> found;
  for (const std::int64_t b : {0, 3, 5, 8, 11, 12}) {
    CopyRecord r{};
    r.block = b;
    append(found, r);
  }
  s.found(found);
  EXPECT_EQ(missing_list(s), (std::vector<std::int64_t>{1, 2, 7, 9, 10}));
  EXPECT_EQ(s.missing.size(), 3u);  // 1-2, 7, 9-10
  EXPECT_EQ(s.good, 4);
  EXPECT_EQ(s.bad, 5);
}

TEST(StreamLedger, WritesBlocksInPlaceWithZerosForTheMissing) {
  Memory out;
  StreamLedger ledger(&out, -1);
  // g5 has just 3 nonzero bytes, which gives the last block an end of 3 and the file a least
  // length of 5 * 512 + 3 = 2563.
  const ScannedFrame g1 = frame(true, 1), b2 = frame(false, 2), g2 = frame(true, 2), g5 = frame(true, 5, 3);
  const ScannedFrame early = frame(false, 9);
  // Block -2 must be passed over. Block 2 comes bad and then good, so the good copy has to replace
  // the one held back. Block 4 comes only bad, and blocks 1 and 3 not at all.
  for (const auto& [f, block] : {std::pair{&early, -2}, {&g1, 0}, {&b2, 2}, {&g2, 2}, {&b2, 4}, {&g5, 5}})
    ASSERT_EQ(ledger.take(PlacedFrame{*f, block, 0, false}), StreamLedger::Take::ok);
  EXPECT_EQ(ledger.seen_blocks(), 6);
  Summary s;
  ASSERT_TRUE(ledger.finish(6, s));
  EXPECT_EQ(out.bytes, [] {
    auto v = blocks_of({1, 0, 2, 0, 0, 0});
    for (int i = 0; i < 3; ++i) v[5 * BLOCK_LEN + static_cast<std::size_t>(i)] = 5;
    return v;
  }());
  EXPECT_EQ(s.blocks, 6);
  EXPECT_EQ(s.good, 3);
  // Block 4 alone: block 2 had a bad frame too, but its good one counts instead.
  EXPECT_EQ(s.bad, 1);
  EXPECT_EQ(missing_list(s), (std::vector<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(s.last_block_end, 3);
  EXPECT_EQ(s.length_min(), 5 * BLOCK_LEN + 3);
  EXPECT_TRUE(s.conflicts.empty());
  EXPECT_TRUE(s.any_good);
}

TEST(StreamLedger, TrailingBlocksFromTheManifestAndWhatItRefutes) {
  Memory out;
  // With a limit of 3 the file is blocks 0 to 2, so the frame for block 3 is the first one past
  // the end.
  StreamLedger ledger(&out, 3);
  const ScannedFrame g = frame(true, 7), other = frame(true, 8);
  EXPECT_EQ(ledger.take(PlacedFrame{g, 0, 0, false}), StreamLedger::Take::ok);
  EXPECT_EQ(ledger.take(PlacedFrame{other, 1, 1, true}), StreamLedger::Take::ok);  // refuted: not kept
  EXPECT_EQ(ledger.take(PlacedFrame{other, 3, 2, true}), StreamLedger::Take::ok);  // past the end
  Summary s;
  // Blocks 1 and 2 were never kept, yet finish() must still write them as zeros to bring the
  // output to three blocks.
  ASSERT_TRUE(ledger.finish(3, s));
  EXPECT_EQ(out.bytes, blocks_of({7, 0, 0}));
  EXPECT_EQ(missing_list(s), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(s.last_block_end, -1);
  EXPECT_FALSE(s.complete());
}

// Without an output the ledger does its accounts and writes nothing. The second copy of block 4
// agrees with the first and adds no conflict; the third differs and adds one. Block 3 then lies
// below the latest block and is refused, but finish() still works on what was taken before.
TEST(StreamLedger, DifferingGoodCopiesConflictAndDisorderStops) {
  StreamLedger ledger(nullptr, -1);
  const ScannedFrame a = frame(true, 1), b = frame(true, 2);
  EXPECT_EQ(ledger.take(PlacedFrame{a, 4, 0, false}), StreamLedger::Take::ok);
  EXPECT_EQ(ledger.take(PlacedFrame{a, 4, 1, false}), StreamLedger::Take::ok);
  EXPECT_EQ(ledger.take(PlacedFrame{b, 4, 2, false}), StreamLedger::Take::ok);
  EXPECT_EQ(ledger.take(PlacedFrame{b, 3, 3, false}), StreamLedger::Take::out_of_order);
  Summary s;
  ASSERT_TRUE(ledger.finish(5, s));
  ASSERT_EQ(s.conflicts.size(), 1u);
  EXPECT_EQ(s.conflicts[0].block, 4);
}

TEST(StreamLedger, AFailedWriteIsReported) {
  Memory out;
  // Room for exactly one block. Since the latest block is held back, block 0 goes out when block 1
  // is taken, and block 1 is refused when block 2 is taken: the failure shows one take late.
  out.fail_after_ = static_cast<long>(BLOCK_LEN);
  StreamLedger ledger(&out, -1);
  const ScannedFrame g = frame(true, 1);
  EXPECT_EQ(ledger.take(PlacedFrame{g, 0, 0, false}), StreamLedger::Take::ok);
  EXPECT_EQ(ledger.take(PlacedFrame{g, 1, 1, false}), StreamLedger::Take::ok);
  EXPECT_EQ(ledger.take(PlacedFrame{g, 2, 2, false}), StreamLedger::Take::write_failed);
}

TEST(MergeLedger, TakesEachBlockFromAnyPassAndFindsConflicts) {
  MergeLedger ledger(-1);
  const ScannedFrame one = frame(true, 1), two = frame(true, 2), bad = frame(false, 3), alt = frame(true, 9);
  // Pass 0 has blocks 0 and 2, pass 1 has 1 and 2, both lack 3; 4 is bad in
  // both; 5 differs between them.
  ledger.take(PlacedFrame{one, 0, 0, false}, 0);
  ledger.take(PlacedFrame{two, 2, 1, false}, 0);
  ledger.take(PlacedFrame{bad, 4, 2, false}, 0);
  ledger.take(PlacedFrame{alt, 5, 3, false}, 0);
  ledger.take(PlacedFrame{bad, 0, 0, false}, 1);
  ledger.take(PlacedFrame{one, 1, 1, false}, 1);
  ledger.take(PlacedFrame{two, 2, 2, false}, 1);
  ledger.take(PlacedFrame{bad, 4, 3, false}, 1);
  ledger.take(PlacedFrame{one, 5, 4, false}, 1);
  EXPECT_EQ(ledger.seen_blocks(), 6);
  Summary s;
  GrowingList<CopyRecord> chosen;
  ledger.finish(7, s, chosen);
  EXPECT_EQ(s.good, 4);
  EXPECT_EQ(s.bad, 1);
  EXPECT_EQ(missing_list(s), (std::vector<std::int64_t>{3, 4, 6}));
  ASSERT_EQ(chosen.size(), 4u);
  const std::pair<std::int64_t, std::uint16_t> want[] = {{0, 0}, {1, 1}, {2, 0}, {5, 0}};
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    EXPECT_EQ(chosen[i].block, want[i].first);
    EXPECT_EQ(chosen[i].capture, want[i].second);
  }
  EXPECT_EQ(chosen[1].hash, block_hash(one.data.data()));
  ASSERT_EQ(s.conflicts.size(), 1u);
  EXPECT_EQ(s.conflicts[0].block, 5);
  EXPECT_EQ(s.conflicts[0].other_capture, 1);
  EXPECT_EQ(s.last_block_end, -1);
}

// Good copies of one block that share their CRC and differ in their data
// are a conflict however the ledger takes them: the CRC alone does not tell
// them apart.
TEST(Ledgers, SameCrcDifferentDataIsAConflict) {
  for (const std::size_t at : {std::size_t{0}, std::size_t{263}, BLOCK_LEN - 1}) {
    const ScannedFrame a = frame(true, 4);
    ScannedFrame b = a;
    b.data[at] ^= 0x10;
    StreamLedger stream(nullptr, -1);
    ASSERT_EQ(stream.take(PlacedFrame{a, 0, 0, false}), StreamLedger::Take::ok);
    ASSERT_EQ(stream.take(PlacedFrame{b, 0, 1, false}), StreamLedger::Take::ok);
    Summary s;
    ASSERT_TRUE(stream.finish(1, s));
    EXPECT_EQ(s.conflicts.size(), 1u) << at;
    MergeLedger merge(-1);
    merge.take(PlacedFrame{a, 0, 0, false}, 0);
    merge.take(PlacedFrame{b, 0, 0, false}, 1);
    merge.take(PlacedFrame{a, 1, 1, false}, 0);
    merge.take(PlacedFrame{a, 1, 1, false}, 1);  // the same data twice is no conflict
    GrowingList<CopyRecord> chosen;
    merge.finish(2, s, chosen);
    ASSERT_EQ(s.conflicts.size(), 1u) << at;
    EXPECT_EQ(s.conflicts[0].block, 0);
  }
}

// The fingerprint sees every bit of the block.
TEST(BlockHash, EveryBitCounts) {
  std::array<std::uint8_t, BLOCK_LEN> block{};
  std::mt19937 rng(3);
  for (auto& b : block) b = static_cast<std::uint8_t>(rng());
  const std::uint32_t h = block_hash(block.data());
  // Flips each of the 4096 bits alone and puts it back, so that every hash is compared with that
  // of the same starting block.
  for (std::size_t bit = 0; bit < BLOCK_LEN * 8; ++bit) {
    block[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_NE(block_hash(block.data()), h) << bit;
    block[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  }
}

// Frames the numbering could not place: noted, never written, and without a
// manifest to bound the file they leave it uncertain, never complete.
TEST(Ledgers, UnplacedFramesAndBreaks) {
  const ScannedFrame g1 = frame(true, 1), g2 = frame(true, 2), g3 = frame(true, 3);
  PlacedFrame after{g3, 0, 2, false};
  after.placed = false;
  after.after_break = true;
  after.lost_bits = 380;
  for (const std::int64_t limit : {std::int64_t{-1}, std::int64_t{2}}) {
    Memory out;
    StreamLedger stream(&out, limit);
    MergeLedger merge(limit);
    for (const PlacedFrame& p : {PlacedFrame{g1, 0, 0, false}, PlacedFrame{g2, 1, 1, false}, after}) {
      ASSERT_EQ(stream.take(p), StreamLedger::Take::ok);
      merge.take(p, 3);
    }
    Summary s, m;
    ASSERT_TRUE(stream.finish(2, s));
    GrowingList<CopyRecord> chosen;
    merge.finish(2, m, chosen);
    EXPECT_EQ(out.bytes, blocks_of({1, 2}));  // block 0 not written over
    EXPECT_EQ(chosen.size(), 2u);
    for (const Summary* x : {&s, &m}) {
      EXPECT_EQ(x->good, 2);
      EXPECT_EQ(x->unplaced, 1);
      EXPECT_EQ(x->breaks, 1);
      EXPECT_EQ(x->first_break.bit_offset, g3.bit_offset);
      EXPECT_EQ(x->first_break.lost_bits, 380);
      EXPECT_EQ(x->uncertain, limit < 0);
      EXPECT_EQ(x->complete(), limit >= 0);
    }
    EXPECT_EQ(m.first_break.capture, 3);
  }
}

// A good copy whose capture left it between blocks 2 and 7 (they share a
// CRC): the other pass's whole copy of one of them decides.
TEST(MergeLedger, OtherPassesPlaceAnOpenCopy) {
  const ScannedFrame seven = frame(true, 7), two = frame(true, 2), other = frame(true, 8);
  const std::vector<std::int64_t> offsets = {2, 7};  // frame.block is 0
  struct Case {
    const char* name;
    std::vector<std::pair<const ScannedFrame*, std::int64_t>> pass;  // the other pass's good copies
    std::vector<std::pair<std::int64_t, std::uint32_t>> want;       // (block, hash of) kept
  };
  const std::uint32_t h7 = block_hash(seven.data.data()), h2 = block_hash(two.data.data()),
                      h8 = block_hash(other.data.data());
  const Case cases[] = {
      {"block 2 is another block", {{&two, 2}}, {{2, h2}, {7, h7}}},
      {"both free stays open", {}, {}},
      {"both taken by others", {{&two, 2}, {&other, 7}}, {{2, h2}, {7, h8}}},
      {"the same copy at 7 adds nothing", {{&seven, 7}}, {{7, h7}}},
  };
  for (const Case& c : cases) {
    MergeLedger ledger(10);
    PlacedFrame open{seven, 0, 5, false};
    open.placed = false;
    open.open_offsets = &offsets;
    ledger.take(open, 0);
    std::uint32_t ordinal = 0;
    for (const auto& [f, block] : c.pass) ledger.take(PlacedFrame{*f, block, ordinal++, false}, 1);
    Summary s;
    GrowingList<CopyRecord> chosen;
    ledger.finish(10, s, chosen);
    std::vector<std::pair<std::int64_t, std::uint32_t>> got;
    for (const CopyRecord& r : chosen) got.emplace_back(r.block, r.hash);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_TRUE(s.conflicts.empty()) << c.name;
    for (const CopyRecord& r : chosen) {
      // The open copy, read again by its place in the scan.
      if (r.capture == 0) {
        EXPECT_EQ(r.ordinal, 5u) << c.name;
      }
    }
  }
}

// Without a manifest each pass is numbered from its earliest frame: one
// that began late is numbered off by the frames it missed.  The CRC fields
// its copies carry (damaged copies' as well) agree with the other passes'
// some places over, and it is renumbered there; where the fields cannot
// tell (identical blocks, too few copies) nothing moves.  Each pass's copy
// k = 3 is good, and must land at its own block (its CRC, less 100).
// Where no place explains a pass's fields, it is left out, unplaced.
TEST(MergeLedger, APassNumberedOffIsRenumberedByItsCopies) {
  struct Pass {
    std::int64_t first;  // the first block it holds, numbered 0
    std::int64_t count;
  };
  struct Case {
    const char* name;
    std::vector<Pass> passes;
    std::int64_t identical;  // blocks from 0 that are the same
    std::vector<std::tuple<std::uint16_t, std::int64_t, bool>> want;  // (capture, shift, unplaced)
    // The last pass's CRC fields hit on every `hit_every`th copy (1: all).
    std::int64_t hit_every = 0;
  };
  const Case cases[] = {
      {"a pass began one frame late", {{0, 20}, {1, 19}}, 0, {{1, 1, false}}},
      {"the longest pass began late, the other early", {{2, 18}, {0, 10}}, 0, {{0, 2, false}}},
      {"three passes, the middle one two late", {{0, 20}, {2, 18}, {0, 20}}, 0, {{1, 2, false}}},
      {"passes that agree stay", {{0, 20}, {0, 12}}, 0, {}},
      {"identical blocks cannot tell", {{0, 20}, {1, 19}}, 20, {}},
      {"identical blocks, then others that tell", {{0, 20}, {1, 19}}, 12, {{1, 1, false}}},
      {"too few copies to tell", {{0, 20}, {1, 2}}, 0, {}},
      {"a line hitting a few fields changes nothing", {{0, 20}, {0, 20}}, 0, {}, 6},
      {"one late with a few fields hit", {{0, 20}, {1, 19}}, 0, {{1, 1, false}}, 6},
      {"fields that agree nowhere leave the pass out", {{0, 20}, {0, 20}, {1, 19}}, 0, {{2, 0, true}}, 1},
      {"one late with half its fields hit is left out", {{0, 20}, {0, 20}, {1, 19}}, 0, {{2, 0, true}}, 2},
      {"of two that agree nowhere neither is left out", {{0, 20}, {0, 20}}, 0, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeLedger ledger(-1);
    std::vector<ScannedFrame> frames;
    frames.reserve(100);
    for (std::size_t p = 0; p < c.passes.size(); ++p)
      for (std::int64_t k = 0; k < c.passes[p].count; ++k) {
        const std::int64_t b = c.passes[p].first + k;
        auto crc = static_cast<std::uint8_t>(b < c.identical ? 7 : 100 + b);
        if (p + 1 == c.passes.size() && c.hit_every > 0 && k % c.hit_every == 0 && k != 3) crc ^= 0x40;
        frames.push_back(frame(k == 3, crc));
        ScannedFrame& f = frames.back();
        f.bit_offset = static_cast<std::uint64_t>(k) * FRAME_BITS;
        ledger.take(PlacedFrame{f, k, static_cast<std::uint32_t>(k), false}, static_cast<std::uint16_t>(p));
      }
    std::vector<std::tuple<std::uint16_t, std::int64_t, bool>> got;
    for (const PassShift& m : ledger.align_passes()) got.emplace_back(m.capture, m.shift, m.unplaced);
    EXPECT_EQ(got, c.want);
    Summary s;
    GrowingList<CopyRecord> chosen;
    ledger.finish(ledger.seen_blocks(), s, chosen);
    EXPECT_TRUE(s.conflicts.empty());
    const bool left_out = !c.want.empty() && std::get<2>(c.want.front());
    EXPECT_EQ(s.uncertain, left_out);
    for (const CopyRecord& r : chosen) {
      if (left_out) {
        EXPECT_NE(r.capture, std::get<0>(c.want.front())) << "a copy of a pass left out";
      }
      if (r.crc != 7) {
        EXPECT_EQ(r.block, r.crc - 100) << "a good copy numbered off";
      }
    }
  }
}

TEST(SortRecords, AgreesWithTheLibrarySort) {
  std::mt19937 rng(7);
  // From nothing to sort up to several gaps: 10 items start at gap 1, 41 at gap 4, 1000 at 121 and
  // 5000 at 1093.
  for (const std::size_t n : {0u, 1u, 2u, 3u, 10u, 41u, 1000u, 5000u}) {
    std::vector<std::uint32_t> v(n);
    for (auto& x : v) x = static_cast<std::uint32_t>(rng() % 97);  // many equal keys
    std::vector<std::uint32_t> want = v;
    std::sort(want.begin(), want.end());
    // Equal numbers cannot be told apart here, so the test promises nothing about the order of
    // records with equal keys.
    sort_records(v.data(), v.size(), [](std::uint32_t a, std::uint32_t b) { return a < b; });
    EXPECT_EQ(v, want) << n;
  }
}

TEST(Summary, LengthRange) {
  struct Case {
    std::int64_t blocks;
    int end;
    std::uint64_t min, max;
  };
  // With three blocks the least length is 1025 even if the last is all zeros or missing: 2 * 512
  // bytes fill two blocks, and a third needs one more. A single block may belong to an empty file,
  // so its least length can be 0.
  const Case cases[] = {
      {0, -1, 0, 0},          {1, 0, 0, 512},      {1, 3, 3, 512},      {1, -1, 0, 512},
      {3, 512, 1536, 1536},   {3, 0, 1025, 1536},  {3, -1, 1025, 1536}, {3, 1, 1025, 1536},
  };
  for (const Case& c : cases) {
    Summary s;
    s.blocks = c.blocks;
    s.last_block_end = c.end;
    EXPECT_EQ(s.length_min(), c.min) << c.blocks << " " << c.end;
    EXPECT_EQ(s.length_max(), c.max) << c.blocks << " " << c.end;
  }
}

}  // namespace
}  // namespace braxel
