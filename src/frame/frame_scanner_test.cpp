#include "frame/frame_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "frame/sync_search.h"
#include "support/test_channel.h"
#include "frame/test_sinks.h"
#include "test_support.h"

namespace braxel {
namespace {

using test::Capture;
using test::Channel;
using test::SentFrame;
using test::Slip;

using test::CollectingSink;

// Scans the capture fed in pieces of the sizes in `pieces` (cycled; empty:
// all at once).
std::vector<ScannedFrame> scan(const std::vector<std::uint8_t>& bytes, const ScanOptions& options,
                               const std::vector<std::size_t>& pieces = {}) {
  FrameScanner scanner(options);
  CollectingSink sink;
  std::size_t at = 0, turn = 0;
  while (at < bytes.size()) {
    const std::size_t n = pieces.empty() ? bytes.size() : std::min(pieces[turn++ % pieces.size()], bytes.size() - at);
    scanner.feed(bytes.data() + at, n, sink);
    at += n;
  }
  scanner.finish(sink);
  return sink.frames;
}

ScanOptions options_for(const Channel& ch) {
  ScanOptions o;
  o.packing = ch.packing;
  o.coding.descramble = ch.coding.descramble;
  o.coding.nrzi = ch.coding.nrzi;
  return o;
}

bool contains(const std::vector<std::size_t>& v, std::size_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Checks what the scanner reported against what the simulator sent: the
// first good frame (or, with none, the frame numbered 0: the end of a run
// of damaged ones) fixes which sent frame is which block, and from there
// every block number, place, form and byte must agree.
//
// With `crc_blind`, a good frame may carry other data than was sent if the
// difference is one the CRC cannot see (a multiple of its polynomial: about
// one frame in 32,768 that take an even number of errors); it is counted
// there.  Anything else wrong in a good frame is the scanner's fault.
void check_against_truth(const Channel& ch, const Capture& cap, const std::vector<ScannedFrame>& got,
                         std::size_t* crc_blind = nullptr) {
  auto first_good = std::find_if(got.begin(), got.end(), [](const ScannedFrame& f) { return f.good; });
  const bool any_intact = std::any_of(cap.frames.begin(), cap.frames.end(), [](const SentFrame& s) { return s.intact; });
  if (first_good == got.end()) {
    EXPECT_FALSE(any_intact) << "an intact frame was not found";
    first_good = std::find_if(got.begin(), got.end(), [](const ScannedFrame& f) { return f.block == 0; });
    if (first_good == got.end()) {
      EXPECT_TRUE(got.empty()) << "frames reported with nothing to place them";
      return;
    }
  }
  std::size_t zero = cap.frames.size();
  for (std::size_t i = 0; i < cap.frames.size(); ++i)
    if (cap.frames[i].present && cap.frames[i].bit_offset == first_good->bit_offset) zero = i;
  ASSERT_LT(zero, cap.frames.size()) << "the first good frame is at no sent frame's place";
  zero -= static_cast<std::size_t>(first_good->block);

  const Polarity polarity = ch.coding.polarity_on_line() ? ch.coding.polarity : Polarity::normal;
  std::vector<bool> reported_good(cap.frames.size(), false);
  std::uint64_t last_offset = 0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    const ScannedFrame& f = got[k];
    SCOPED_TRACE("reported frame " + std::to_string(k) + ", block " + std::to_string(f.block));
    if (k > 0) {
      EXPECT_GT(f.bit_offset, last_offset) << "frames out of order";
    }
    last_offset = f.bit_offset;
    const std::int64_t index = static_cast<std::int64_t>(zero) + f.block;
    ASSERT_GE(index, 0);
    ASSERT_LT(index, static_cast<std::int64_t>(cap.frames.size()));
    const SentFrame& sent = cap.frames[static_cast<std::size_t>(index)];
    EXPECT_EQ(f.good, f.complete && f.crc_found == f.crc_computed);
    if (!f.good) {
      // A bad frame stands at its place on the spacing, give or take the slip
      // tolerance (drowned: a chance match there).
      EXPECT_FALSE(sent.intact) << "an intact frame reported bad";
      if (sent.present && !contains(ch.drowned, static_cast<std::size_t>(index))) {
        const std::uint64_t dev = f.bit_offset > sent.bit_offset ? f.bit_offset - sent.bit_offset : sent.bit_offset - f.bit_offset;
        EXPECT_LE(dev, SLIP_MAX_BITS);
      }
      EXPECT_EQ(f.complete, f.bit_offset + test::BODY_LINE_BITS <= cap.bits);
      continue;
    }
    ASSERT_TRUE(sent.complete);
    EXPECT_EQ(f.bit_offset, sent.bit_offset);
    if (crc_blind != nullptr && f.data != sent.data) {
      // The CRC register over the difference, block and CRC bytes, from 0.
      const auto sent_frame = test::frame_bytes(sent.data);
      std::uint16_t reg = 0;
      for (std::size_t i = 0; i < BLOCK_LEN; ++i) reg = block_crc_step(reg, f.data[i] ^ sent.data[i]);
      reg = block_crc_step(reg, (f.crc_found >> 8) ^ sent_frame[CRC_OFFSET]);
      reg = block_crc_step(reg, (f.crc_found & 0xFF) ^ sent_frame[CRC_OFFSET + 1]);
      EXPECT_EQ(reg, 0) << "a good frame with a difference the CRC can see";
      ++*crc_blind;
    } else {
      EXPECT_TRUE(f.data == sent.data) << "a good frame whose data differ from what was sent";
    }
    EXPECT_EQ(f.coding.polarity, polarity);
    EXPECT_EQ(f.coding.order, ch.coding.order);
    EXPECT_LE(f.sync_errors, DEFAULT_MAX_SYNC_ERRORS);
    reported_good[static_cast<std::size_t>(index)] = true;
  }
  for (std::size_t i = 0; i < cap.frames.size(); ++i) {
    if (cap.frames[i].intact) {
      EXPECT_TRUE(reported_good[i]) << "intact frame " << i << " not reported good";
    }
  }
}

// A channel with one thing changed.
template <class F>
Channel with(F change) {
  Channel ch;
  change(ch);
  return ch;
}

struct ChannelCase {
  const char* name;
  Channel channel;
  // Sent frames that must come out as bad frames with these blocks (relative
  // to the first good one), and how many frames must be reported in all.
  std::vector<std::pair<std::size_t, std::int64_t>> bad;
  std::size_t reported;
};

std::vector<ChannelCase> channel_cases() {
  using B = BitPacking;
  return {
      {"aligned", with([](Channel& c) { c.frames = 5; }), {}, 5},
      {"three bits off", with([](Channel& c) { c.lead_bits = 3; }), {}, 4},
      {"odd offset, lsb-first capture", with([](Channel& c) { c.lead_bits = 61; c.packing = B::lsb_first; }), {}, 4},
      {"unpacked capture", with([](Channel& c) { c.lead_bits = 5; c.packing = B::unpacked; }), {}, 4},
      {"inverted", with([](Channel& c) { c.lead_bits = 17; c.coding.polarity = Polarity::inverted; }), {}, 4},
      {"frame bytes lsb first", with([](Channel& c) { c.lead_bits = 9; c.coding.order = BitOrder::lsb_first; }), {}, 4},
      {"inverted, lsb first, lsb-first capture",
       with([](Channel& c) { c.lead_bits = 100; c.coding.polarity = Polarity::inverted; c.coding.order = BitOrder::lsb_first; c.packing = B::lsb_first; }), {}, 4},
      {"scrambled three bits off", with([](Channel& c) { c.lead_bits = 3 + 64; c.coding.descramble = true; }), {}, 4},
      {"scrambled, inverted, unpacked",
       with([](Channel& c) { c.lead_bits = 77; c.coding.descramble = true; c.coding.polarity = Polarity::inverted; c.packing = B::unpacked; }), {}, 4},
      {"scrambled NRZI, inverted",
       with([](Channel& c) { c.lead_bits = 40; c.coding.descramble = true; c.coding.nrzi = true; c.coding.polarity = Polarity::inverted; }), {}, 4},
      {"NRZI alone", with([](Channel& c) { c.lead_bits = 12; c.coding.nrzi = true; c.coding.order = BitOrder::lsb_first; }), {}, 4},
      {"damaged block is bad", with([](Channel& c) { c.frames = 5; c.damaged = {2}; c.coding.descramble = true; c.lead_bits = 30; }),
       {{2, 2}}, 5},
      {"bad frames before the first good get negative blocks",
       with([](Channel& c) { c.frames = 5; c.damaged = {0, 1}; c.lead_bits = 11; }), {{0, -2}, {1, -1}}, 5},
      {"drowned frames are skipped, numbering goes on",
       with([](Channel& c) { c.frames = 7; c.drowned = {2, 3, 5}; c.coding.descramble = true; c.lead_bits = 5; }), {}, 4},
      {"slips of a few bits", with([](Channel& c) {
         c.frames = 6; c.lead_bits = 2; c.slips = {{0, 3}, {1, -2}, {2, 8}, {3, -7}};
       }), {}, 6},
      {"a slip past the tolerance", with([](Channel& c) { c.frames = 4; c.slips = {{1, 200}}; c.coding.descramble = true; }), {}, 4},
      {"a slip inside a drowned stretch",
       with([](Channel& c) { c.frames = 5; c.drowned = {1}; c.slips = {{1, -5}}; c.damaged = {2}; }), {{2, 2}}, 4},
      {"garbage before and after", with([](Channel& c) { c.lead_bits = 50000; c.tail_bits = 30001; c.coding.descramble = true; }), {}, 4},
      {"starts inside a frame", with([](Channel& c) { c.cut_head = 2000; }), {}, 3},
      {"starts inside a sync word", with([](Channel& c) { c.cut_head = test::SYNC_START_BITS + 15; c.coding.descramble = true; }), {}, 3},
      {"starts while the descrambler settles",
       with([](Channel& c) { c.cut_head = test::SYNC_START_BITS - 15; c.coding.descramble = true; c.coding.nrzi = true; }), {}, 4},
      {"ends inside a frame's block", with([](Channel& c) { c.cut_tail = 3000; }), {{3, 3}}, 4},
      {"ends inside the last CRC", with([](Channel& c) { c.cut_tail = POSTAMBLE_LEN * 8 + 8; c.coding.order = BitOrder::lsb_first; }), {{3, 3}}, 4},
      {"ends inside the last sync word",
       with([](Channel& c) { c.cut_tail = test::SPACING_BITS - test::SYNC_START_BITS - 16; }), {}, 3},
      // Another sender's fill, or none that looks like ours: two good frames a
      // spacing apart vouch for each other.
      {"another sender's fill", with([](Channel& c) { c.fill = 0x7E; c.lead_bits = 21; c.coding.descramble = true; }), {}, 4},
      {"random fill", with([](Channel& c) { c.frames = 6; c.fill = test::RANDOM_FILL; c.lead_bits = 3; }), {}, 6},
      {"random fill, a damaged frame and a slip past the tolerance",
       with([](Channel& c) { c.frames = 7; c.fill = test::RANDOM_FILL; c.damaged = {5}; c.slips = {{2, 300}}; }),
       {{5, 5}}, 7},
      {"our fill hit by line errors", with([](Channel& c) { c.frames = 5; c.ber = 2e-3; c.seed = 8; c.coding.descramble = true; }), {}, 0},
      {"a burst of errors", with([](Channel& c) { c.frames = 6; c.bursts = 2; c.coding.descramble = true; c.seed = 5; }), {}, 0},
      {"one frame only", with([](Channel& c) { c.frames = 1; c.lead_bits = 1; }), {}, 1},
  };
}

TEST(FrameScanner, FindsWhatTheChannelSent) {
  const std::vector<std::vector<std::size_t>> feeds = {{}, {1}, {7}, {64}, {4093}, {1, 2, 100, 3, 5000, 8, 63}};
  for (const ChannelCase& c : channel_cases()) {
    SCOPED_TRACE(c.name);
    const Capture cap = test::simulate(c.channel);
    const auto whole = scan(cap.bytes, options_for(c.channel));
    check_against_truth(c.channel, cap, whole);
    if (c.reported != 0) {
      EXPECT_EQ(whole.size(), c.reported);
    }
    for (const auto& [sent, block] : c.bad) {
      const auto it = std::find_if(whole.begin(), whole.end(), [&](const ScannedFrame& f) { return f.block == block; });
      ASSERT_NE(it, whole.end()) << "no frame for block " << block;
      EXPECT_FALSE(it->good);
      EXPECT_EQ(it->bit_offset, cap.frames[sent].bit_offset);
      EXPECT_EQ(it->complete, cap.frames[sent].complete);
    }
    // The pieces the capture comes in change nothing.
    for (const auto& pieces : feeds) {
      if (pieces.empty()) continue;
      const auto got = scan(cap.bytes, options_for(c.channel), pieces);
      ASSERT_EQ(got.size(), whole.size()) << "fed in pieces of " << pieces[0];
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].bit_offset, whole[i].bit_offset);
        EXPECT_EQ(got[i].block, whole[i].block);
        EXPECT_EQ(got[i].good, whole[i].good);
        EXPECT_TRUE(got[i].data == whole[i].data);
      }
    }
  }
}

// With find_coding, the scanner finds the line coding by itself: the same
// frames as when told, whatever the coding, packing or polarity, however the
// capture is cut into pieces, and it says which coding it found.
TEST(FrameScanner, FindsTheLineCodingByItself) {
  {
    ScanOptions o;
    o.find_coding = true;
    FrameScanner probe(o);
    LineCoding c{};
    if (probe.coding(c)) GTEST_SKIP() << "the build for size takes the coding as given";
  }
  struct Case {
    bool scramble, nrzi;
    LineCoding coding;
  } cases[] = {
      {false, false, PLAIN_CODING},
      {true, false, G3RUH_CODING},
      {false, true, NRZI_CODING},
      {true, true, G3RUH_NRZI_CODING},
  };
  for (const Case& c : cases)
    for (const BitPacking packing : {BitPacking::msb_first, BitPacking::unpacked}) {
      SCOPED_TRACE(std::to_string(c.coding.decoders()) + ", packing " + std::to_string(static_cast<int>(packing)));
      Channel ch;
      ch.frames = 5;
      ch.coding.descramble = c.scramble;
      ch.coding.nrzi = c.nrzi;
      ch.packing = packing;
      ch.coding.polarity = c.scramble ? Polarity::inverted : Polarity::normal;
      ch.lead_bits = 4000;
      ch.damaged = {0};
      const Capture cap = test::simulate(ch);
      const auto told = scan(cap.bytes, options_for(ch));
      ScanOptions o;
      o.packing = packing;
      o.find_coding = true;
      for (const std::vector<std::size_t>& pieces : std::vector<std::vector<std::size_t>>{{}, {7}, {4093}}) {
        FrameScanner scanner(o);
        CollectingSink sink;
        std::size_t at = 0, turn = 0;
        while (at < cap.bytes.size()) {
          const std::size_t n = pieces.empty() ? cap.bytes.size() : std::min(pieces[turn++ % pieces.size()], cap.bytes.size() - at);
          scanner.feed(cap.bytes.data() + at, n, sink);
          at += n;
        }
        scanner.finish(sink);
        ASSERT_EQ(sink.frames.size(), told.size());
        for (std::size_t i = 0; i < told.size(); ++i) {
          EXPECT_EQ(sink.frames[i].bit_offset, told[i].bit_offset);
          EXPECT_EQ(sink.frames[i].block, told[i].block);
          EXPECT_EQ(sink.frames[i].good, told[i].good);
          EXPECT_TRUE(sink.frames[i].data == told[i].data);
        }
        LineCoding found{};
        ASSERT_TRUE(scanner.coding(found));
        EXPECT_EQ(found, c.coding);
      }
      check_against_truth(ch, cap, told);
    }
  // Nothing found in any coding: no frame, no coding.
  ScanOptions o;
  o.find_coding = true;
  FrameScanner scanner(o);
  CollectingSink sink;
  const auto noise = test::random_bytes(1 << 18, 17);
  scanner.feed(noise.data(), noise.size(), sink);
  scanner.finish(sink);
  LineCoding found{};
  EXPECT_TRUE(sink.frames.empty());
  EXPECT_FALSE(scanner.coding(found));
}

// The simulator's scrambler against the recurrence written out on its own,
// and undone by the descrambler in its shift-register form: the test
// vectors the scanner's word-wise descrambler is checked with come from a
// line that is right.
// More bad frames before the first good one than the scanner holds, their
// sync words hit (so that they make no run of their own): those in the
// middle are let go, but never the earliest, from which a capture without
// a manifest is numbered.
TEST(FrameScanner, TheEarliestBadFrameIsHeldWhateverTheirNumber) {
  Channel ch;
  ch.frames = 140;
  for (std::size_t k = 0; k < 135; ++k) ch.damaged.push_back(k);
  test::Capture cap = test::simulate(ch);
  for (std::size_t k = 0; k < 135; ++k) cap.bytes[k * FRAME_LEN + SYNC_OFFSET + 1] ^= 0x08;
  const std::vector<ScannedFrame> got = scan(cap.bytes, options_for(ch));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().block, -135);
  EXPECT_EQ(got.front().bit_offset, cap.frames[0].bit_offset);
  EXPECT_FALSE(got.front().good);
  const auto first_good = std::find_if(got.begin(), got.end(), [](const ScannedFrame& f) { return f.good; });
  ASSERT_NE(first_good, got.end());
  EXPECT_EQ(first_good->block, 0);
  EXPECT_EQ(first_good->bit_offset, cap.frames[135].bit_offset);
  // Those held come in order, each where it sits on the spacing.
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i].block, got[i - 1].block);
}

// Below the waterfall no frame is whole, but damaged frames with clean sync
// words and fill on both sides, a spacing apart, are a run: reported on
// their spacing from the first, whether a good frame follows or not, and
// followed across slips (each clean one places the spacing afresh).  A
// run is three such frames: two, or three with a frame missing between,
// are not.
TEST(FrameScanner, DamagedFramesOnOneSpacingAreARun) {
  struct Case {
    const char* name;
    std::size_t frames;
    std::vector<std::size_t> whole;    // frames left undamaged
    std::vector<std::size_t> drowned;
    std::vector<Slip> slips;
    std::size_t reported;              // 0: none at all
  } cases[] = {
      {"no frame whole", 12, {}, {}, {}, 12},
      {"a good frame late in the run", 12, {9}, {}, {}, 12},
      {"slips of 7 bits, 12 times over", 14, {}, {},
       {{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}, {7, 7}, {8, 7}, {9, 7}, {10, 7}, {11, 7}, {12, 7}}, 14},
      {"two damaged frames are no run", 2, {}, {}, {}, 0},
      {"a frame lost between them", 3, {}, {1}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch;
    ch.frames = c.frames;
    ch.coding.descramble = true;
    ch.lead_bits = 3000;
    ch.drowned = c.drowned;
    ch.slips = c.slips;
    for (std::size_t k = 0; k < c.frames; ++k)
      if (!contains(c.whole, k) && !contains(c.drowned, k)) ch.damaged.push_back(k);
    const test::Capture cap = test::simulate(ch);
    const std::vector<ScannedFrame> got = scan(cap.bytes, options_for(ch), {4093});
    check_against_truth(ch, cap, got);
    ASSERT_EQ(got.size(), c.reported);
    if (got.empty()) continue;
    // Every frame at its place, numbered from the third (the run's last).
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].bit_offset, cap.frames[k].bit_offset) << "frame " << k;
      EXPECT_EQ(got[k].block, static_cast<std::int64_t>(k) - 2) << "frame " << k;
      EXPECT_EQ(got[k].good, contains(c.whole, k)) << "frame " << k;
    }
  }
}

// A damaged first frame with a clean sync word and fill on both sides
// whose block starts with a worse sync match (three bits off the word, as
// random block bytes make about 4 times in 100,000): the frame is kept and
// numbered before the next, never dropped for the match, which would shift
// a capture numbered from its earliest frame by one.
TEST(FrameScanner, AWorseMatchInsideADamagedFrameDropsNothing) {
  std::mt19937 rng(29);
  std::vector<std::array<std::uint8_t, BLOCK_LEN>> blocks(3);
  for (auto& block : blocks)
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
  for (const unsigned at : {0u, 1u}) {
    SCOPED_TRACE("the worse match " + std::to_string(at) + " bytes into the block");
    auto first = blocks;
    for (std::size_t i = 0; i < FRAME_SYNC.size(); ++i) first[0][at + i] = FRAME_SYNC[i];
    first[0][at] ^= 0x83;  // three bits off the word
    std::vector<std::uint8_t> capture;
    for (const auto& block : first) {
      const auto f = test::frame_bytes(block);
      capture.insert(capture.end(), f.begin(), f.end());
    }
    capture[BLOCK_OFFSET + 300] ^= 0x10;  // frame 0 damaged
    const auto got = scan(capture, ScanOptions{});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].bit_offset, SYNC_OFFSET * 8);
    EXPECT_FALSE(got[0].good);
    EXPECT_EQ(got[0].block, -1);
    EXPECT_TRUE(got[1].good);
    EXPECT_EQ(got[1].block, 0);
  }
}

TEST(FrameScanner, ChannelScramblerMatchesItsDefinition) {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> in(3000);
  for (auto& b : in) b = static_cast<std::uint8_t>(rng() & 1);
  const auto out = test::scramble_bits(in, 0);
  for (std::size_t n = 0; n < in.size(); ++n) {
    const unsigned o12 = n >= 12 ? out[n - 12] : 0, o17 = n >= 17 ? out[n - 17] : 0;
    ASSERT_EQ(out[n], in[n] ^ o12 ^ o17) << n;
  }
  std::uint32_t state = 0;
  for (std::size_t n = 0; n < out.size(); ++n) {
    const unsigned d = (out[n] ^ (state >> 16) ^ (state >> 11)) & 1u;
    state = (state << 1) | out[n];
    ASSERT_EQ(d, in[n]) << n;
  }
}

TEST(FrameScanner, RandomBytesHoldNoFrame) {
  const auto bytes = test::random_bytes(1 << 20, 11);
  for (const bool descramble : {false, true})
    for (const BitPacking packing : {BitPacking::msb_first, BitPacking::lsb_first, BitPacking::unpacked}) {
      ScanOptions o;
      o.packing = packing;
      o.coding.descramble = descramble;
      o.coding.nrzi = descramble && packing == BitPacking::lsb_first;
      EXPECT_TRUE(scan(bytes, o).empty()) << static_cast<int>(packing) << descramble;
    }
}

// A good CRC off the spacing of good frames proves nothing by itself (one
// chance match in 65,536 has one).  The evidence that makes it a frame:
// fill before its sync word (line errors there allowed), the capture holding
// nothing before it, or a second good frame a spacing on.  Fill after its
// CRC is no evidence: that is what a chance match inside a damaged frame
// reads.
TEST(FrameScanner, GoodCrcOffTheSpacingNeedsEvidence) {
  std::mt19937 rng(5);
  auto random_block = [&] {
    std::array<std::uint8_t, BLOCK_LEN> block{};
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
    return block;
  };
  unsigned seed = 6;
  auto random = [&](std::size_t n) { return test::random_bytes(n, seed++); };
  // Sync word to CRC of a frame.
  auto core = [](const std::array<std::uint8_t, BLOCK_LEN>& block) {
    const auto f = test::frame_bytes(block);
    return std::vector<std::uint8_t>(f.begin() + SYNC_OFFSET, f.begin() + POSTAMBLE_OFFSET);
  };
  auto fill = [](unsigned flipped) {
    std::vector<std::uint8_t> f(8, FRAME_FILL);
    for (unsigned k = 0; k < flipped; ++k) f[k % 8] ^= static_cast<std::uint8_t>(1u << (k / 8 * 3 % 8));
    return f;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> parts;  // one core per good frame, the rest around them
    std::size_t good;
  };
  const auto a = core(random_block()), b = core(random_block());
  const std::size_t between = FRAME_LEN - a.size();
  const Case cases[] = {
      {"random on both sides", {random(300), a, random(300)}, 0},
      {"fill before", {random(300), fill(0), a, random(300)}, 1},
      {"fill before with line errors", {random(300), fill(9), a, random(300)}, 1},
      {"fill before ruined", {random(300), fill(24), a, random(300)}, 0},
      {"fill after only", {random(300), a, fill(0), random(300)}, 0},
      {"nothing before, fill after", {a, fill(0), random(300)}, 1},
      {"nothing before or after", {a}, 1},
      {"two a spacing apart, random between", {random(300), a, random(between), b, random(300)}, 2},
      {"two a spacing and 9 bytes apart", {random(300), a, random(between + 9), b, random(300)}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> capture;
    for (const auto& part : c.parts) capture.insert(capture.end(), part.begin(), part.end());
    const auto got = scan(capture, ScanOptions{});
    const auto good = static_cast<std::size_t>(std::count_if(got.begin(), got.end(), [](const ScannedFrame& f) { return f.good; }));
    EXPECT_EQ(good, c.good) << c.name;
  }
}

// A capture of five frames whose block 2 is crafted to hold a sync word so
// placed that the 512 bytes after it run into the postamble and read fill
// (0x50 0x50) as their CRC, which the crafted bytes make good.  Frame 2 is
// then damaged before that sync word, so that its own CRC fails.  The match
// inside it must never come out as a frame, nor shift the numbering: every
// good frame is one that was sent, at its place and block.
struct Crafted {
  std::vector<std::uint8_t> bytes;
  std::vector<std::array<std::uint8_t, BLOCK_LEN>> blocks;
};

Crafted crafted_capture(bool twin) {
  constexpr std::size_t INNER = 200;  // the inner sync word's byte in its frame
  static_assert(INNER + FRAME_SYNC.size() + BLOCK_LEN >= POSTAMBLE_OFFSET &&
                INNER + FRAME_SYNC.size() + BLOCK_LEN + CRC_LEN <= FRAME_LEN - 8);
  // Two block bytes before the inner sync word, solved for.  They reach the
  // inner block through the frame's CRC only: bytes inside it would not
  // change its CRC at all, since a block followed by its own CRC leaves the
  // register where it would be without them.
  constexpr std::size_t FREE = 150 - BLOCK_OFFSET;
  std::mt19937 rng(77);
  Crafted c;
  c.blocks.resize(5);
  for (auto& block : c.blocks)
    for (auto& byte : block) byte = static_cast<std::uint8_t>(rng());
  auto& evil = c.blocks[2];
  std::copy(FRAME_SYNC.begin(), FRAME_SYNC.end(), evil.begin() + (INNER - BLOCK_OFFSET));
  // The inner CRC check as a function of the 16 free bits is affine (the
  // frame's own CRC, which the inner block covers, is linear in them too):
  // solve for it by elimination.
  auto inner = [&](std::uint16_t x) {
    auto block = evil;
    block[FREE] = static_cast<std::uint8_t>(x >> 8);
    block[FREE + 1] = static_cast<std::uint8_t>(x);
    const auto f = test::frame_bytes(block);
    const std::size_t at = INNER + FRAME_SYNC.size();
    const std::uint16_t found = static_cast<std::uint16_t>((f[at + BLOCK_LEN] << 8) | f[at + BLOCK_LEN + 1]);
    return static_cast<std::uint16_t>(block_crc_update(CRC_INIT, f.data() + at, BLOCK_LEN) ^ found);
  };
  const std::uint16_t c0 = inner(0);
  std::array<std::uint32_t, 16> rows{};  // column i of the map in bits 0..15, unit i in bit 16 + i
  for (unsigned i = 0; i < 16; ++i) rows[i] = (inner(static_cast<std::uint16_t>(1u << i)) ^ c0) | (1u << (16 + i));
  std::uint16_t x = 0, want = c0;  // find x with map(x) = c0 (then inner(x) = 0)
  for (unsigned bit = 0; bit < 16; ++bit) {
    const auto pivot = std::find_if(rows.begin() + bit, rows.end(), [&](std::uint32_t r) { return (r >> bit) & 1u; });
    if (pivot == rows.end()) continue;
    std::swap(rows[bit], *pivot);
    for (unsigned r = 0; r < 16; ++r)
      if (r != bit && ((rows[r] >> bit) & 1u)) rows[r] ^= rows[bit];
  }
  for (unsigned bit = 0; bit < 16; ++bit)
    if ((want >> bit) & 1u) {
      x = static_cast<std::uint16_t>(x ^ (rows[bit] >> 16));
      want = static_cast<std::uint16_t>(want ^ (rows[bit] & 0xFFFF));
    }
  evil[FREE] = static_cast<std::uint8_t>(x >> 8);
  evil[FREE + 1] = static_cast<std::uint8_t>(x);
  EXPECT_EQ(want, 0) << "the crafted block has no solution";
  EXPECT_EQ(inner(x), 0) << "the inner CRC is not good";
  if (twin) c.blocks[3] = evil;
  for (const auto& block : c.blocks) {
    const auto f = test::frame_bytes(block);
    c.bytes.insert(c.bytes.end(), f.begin(), f.end());
  }
  return c;
}

TEST(FrameScanner, CraftedMatchInsideADamagedFrameIsNoFrame) {
  constexpr std::size_t FRAME2 = 2 * FRAME_LEN;
  struct Case {
    const char* name;
    bool twin;             // block 3 the same as block 2, its inner match too
    std::size_t from;      // the capture starts at this byte
    std::size_t hit;       // bytes of frame 2 with one bit flipped
    std::size_t hit_bits;  // bits flipped in each
  } cases[] = {
      {"locked, the frame's block hit", false, 0, FRAME2 + 170, 1},
      {"from the damaged frame on", false, FRAME2, FRAME2 + 170, 1},
      {"its sync word gone, the next frame its twin", true, 0, FRAME2 + SYNC_OFFSET, 4},
      {"from its gone sync word on, the next frame its twin", true, FRAME2, FRAME2 + SYNC_OFFSET, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Crafted crafted = crafted_capture(c.twin);
    for (std::size_t k = 0; k < c.hit_bits; ++k) crafted.bytes[c.hit + k] ^= 0x24;
    const std::vector<std::uint8_t> capture(crafted.bytes.begin() + static_cast<std::ptrdiff_t>(c.from), crafted.bytes.end());
    const auto got = scan(capture, ScanOptions{});
    const std::size_t first_frame = c.from / FRAME_LEN;
    std::size_t good = 0;
    for (const ScannedFrame& f : got) {
      if (!f.good) continue;
      ++good;
      const std::uint64_t sent_at = f.bit_offset + 8 * c.from;
      ASSERT_EQ(sent_at % test::SPACING_BITS, test::SYNC_START_BITS) << "a good frame at no sent frame's place";
      const std::size_t sent = static_cast<std::size_t>(sent_at / test::SPACING_BITS);
      EXPECT_TRUE(f.data == crafted.blocks[sent]) << "frame " << sent;
      // Block numbers count from the first good frame, 3 here.
      EXPECT_EQ(f.block, static_cast<std::int64_t>(sent) - 3 + (first_frame == 0 ? 3 : 0)) << "frame " << sent;
    }
    EXPECT_EQ(good, 5 - first_frame - 1) << "every frame but the damaged one";
  }
}

// While locked, a good frame off the spacing (a slip past the tolerance)
// takes over the numbering only with fill before it: amid random bits it is
// a chance match.
TEST(FrameScanner, GoodFrameOffTheSpacingWhileLockedNeedsFill) {
  std::mt19937 rng(12);
  std::vector<std::array<std::uint8_t, BLOCK_LEN>> blocks(3);
  for (auto& block : blocks)
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
  for (const bool fill_before : {false, true}) {
    std::vector<std::uint8_t> capture;
    for (std::size_t i = 0; i < 2; ++i) {
      const auto f = test::frame_bytes(blocks[i]);
      capture.insert(capture.end(), f.begin(), f.end());
    }
    const auto slip = test::random_bytes(125, 13);
    capture.insert(capture.end(), slip.begin(), slip.end());
    if (fill_before) capture.insert(capture.end(), 8, FRAME_FILL);
    const auto f = test::frame_bytes(blocks[2]);
    capture.insert(capture.end(), f.begin() + SYNC_OFFSET, f.begin() + POSTAMBLE_OFFSET);
    const auto tail = test::random_bytes(300, 14);
    capture.insert(capture.end(), tail.begin(), tail.end());
    const auto got = scan(capture, ScanOptions{});
    ASSERT_EQ(got.size(), fill_before ? 3u : 2u) << "fill before " << fill_before;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i].good);
      EXPECT_EQ(got[i].block, static_cast<std::int64_t>(i));
      EXPECT_TRUE(got[i].data == blocks[i]);
    }
  }
}

// The slip followed at a place on the spacing grows with the spacings since
// the last good frame: a damaged frame after drowned ones is still found at
// its place when the slip is within SLIP_BITS_PER_FRAME per spacing (at most
// SLIP_MAX_BITS), and not past that.
TEST(FrameScanner, SlipToleranceGrowsWithTheGap) {
  struct Case {
    std::size_t drowned;  // frames between the good one and the damaged one
    int slip;
    bool found;
  } cases[] = {
      {0, 7, true},   {0, -9, false}, {1, 14, true},  {1, -17, false},
      {3, 31, true},  {3, 33, false}, {9, -63, true}, {9, 66, false},
  };
  for (const Case& c : cases) {
    Channel ch;
    ch.frames = c.drowned + 3;
    for (std::size_t d = 1; d <= c.drowned; ++d) ch.drowned.push_back(d);
    const std::size_t damaged = c.drowned + 1;
    ch.damaged = {damaged};
    ch.slips = {{damaged - 1, c.slip}};
    ch.lead_bits = 5;
    const Capture cap = test::simulate(ch);
    const auto got = scan(cap.bytes, options_for(ch));
    const bool found = std::any_of(got.begin(), got.end(), [&](const ScannedFrame& f) {
      return !f.good && f.block == static_cast<std::int64_t>(damaged) && f.bit_offset == cap.frames[damaged].bit_offset;
    });
    EXPECT_EQ(found, c.found) << c.drowned << " drowned, slip " << c.slip;
    check_against_truth(ch, cap, got);
  }
}

// However dense a stretch of near-sync words before them (the search's
// credit spent, candidates passed over), the frames after it are found from
// the first: their fill is met before their sync word.
TEST(FrameScanner, FramesAfterAStretchDenseWithSyncWordsAreFound) {
  // `step`-bit spacing of sync words, each with `errors` bits flipped.
  auto stretch = [](std::size_t bytes, unsigned step, unsigned errors, bool with_fill) {
    std::mt19937 rng(31);
    std::vector<std::uint8_t> bits(8 * bytes, 0);
    for (std::size_t at = 0; at + 32 <= bits.size(); at += step) {
      std::uint32_t v = SYNC_WORD_MSB;
      for (unsigned e = 0; e < errors; ++e) v ^= 1u << (rng() % 32);
      if (with_fill) at += 64;  // eight fill bytes first
      for (unsigned k = 0; k < 32 && at + k < bits.size(); ++k) bits[at + k] = static_cast<std::uint8_t>((v >> (31 - k)) & 1u);
      if (with_fill)
        for (unsigned k = 0; k < 64; ++k) bits[at - 64 + k] = static_cast<std::uint8_t>((FRAME_FILL >> (7 - k % 8)) & 1u);
    }
    return test::pack_bits(bits, BitPacking::msb_first);
  };
  struct Case {
    const char* name;
    unsigned step, errors;
    bool fill;
  } cases[] = {
      {"the sync word back to back", 32, 0, false},
      {"near-sync words every 24 bits", 24, 1, false},
      {"sync words with 3 errors", 32, 3, false},
      {"fill and a sync word over and over", 32, 0, true},
  };
  Channel ch;
  ch.frames = 3;
  const Capture frames = test::simulate(ch);
  for (const Case& c : cases) {
    auto capture = stretch(48 << 10, c.step, c.errors, c.fill);
    const std::size_t lead = capture.size();
    capture.insert(capture.end(), frames.bytes.begin(), frames.bytes.end());
    const auto got = scan(capture, ScanOptions{});
    std::size_t found = 0;
    for (const ScannedFrame& f : got)
      for (std::size_t i = 0; i < frames.frames.size(); ++i)
        if (f.good && f.bit_offset == 8 * lead + frames.frames[i].bit_offset && f.block == static_cast<std::int64_t>(i) &&
            f.data == frames.frames[i].data)
          ++found;
    EXPECT_EQ(found, frames.frames.size()) << c.name;
    // A match of the stretch a spacing before the first frame is its bad
    // frame -1, rightly; no other frame is good.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const ScannedFrame& f) { return f.good; }),
              static_cast<std::ptrdiff_t>(frames.frames.size())) << c.name;
  }
}

// A sync word with 2 errors must be found; with more than allowed, not.
TEST(FrameScanner, SyncErrorsUpToTheLimit) {
  for (const unsigned limit : {0u, 2u, 3u, 5u})
    for (unsigned errors = 0; errors <= 6; ++errors) {
      Channel ch;
      ch.frames = 3;
      ch.lead_bits = 13;
      Capture cap = test::simulate(ch);
      // Flip `errors` bits of frame 1's sync word, spread over it.
      for (unsigned e = 0; e < errors; ++e) {
        const std::size_t bit = cap.frames[1].bit_offset + 5 * e + 1;
        cap.bytes[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
      }
      ScanOptions o;
      o.max_sync_errors = limit;
      const auto got = scan(cap.bytes, o);
      const bool found = std::any_of(got.begin(), got.end(), [&](const ScannedFrame& f) {
        return f.good && f.bit_offset == cap.frames[1].bit_offset && f.sync_errors == errors;
      });
      EXPECT_EQ(found, errors <= limit) << "limit " << limit << ", errors " << errors;
    }
  EXPECT_GE(DEFAULT_MAX_SYNC_ERRORS, 2u);
}

// Over a sweep of line error rates: whatever survives, no frame reported
// good carries other data than was sent, but for what the CRC itself cannot
// see.  The share of frames that survive is printed for the record.  (At
// BER 1e-2 a frame takes about 41 errors, and one in about 65,000 such
// frames passes the CRC: both seeds here meet one.)
TEST(FrameScanner, ErrorRateSweepNeverPassesWrongData) {
  for (const bool scramble : {false, true})
    for (const double ber : {1e-5, 1e-4, 1e-3, 3e-3, 1e-2}) {
      Channel ch;
      ch.frames = 150;
      ch.seed = scramble ? 121 : 21;
      ch.coding.descramble = scramble;
      ch.ber = ber;
      ch.lead_bits = 7;
      const Capture cap = test::simulate(ch);
      const auto got = scan(cap.bytes, options_for(ch));
      std::size_t blind = 0;
      check_against_truth(ch, cap, got, &blind);
      if (ber <= 1e-3) {
        EXPECT_EQ(blind, 0u);
      }
      const auto good = std::count_if(got.begin(), got.end(), [](const ScannedFrame& f) { return f.good; });
      std::printf("[ sweep    ] scrambled %d, BER %.0e: %ld of %zu frames good, %zu of them wrong past the CRC\n",
                  scramble, ber, static_cast<long>(good), ch.frames, blind);
    }
}

// --- The sync search kernels -------------------------------------------------------

unsigned distance(std::uint32_t a, std::uint32_t b) {
  unsigned n = 0;
  for (std::uint32_t x = a ^ b; x != 0; x &= x - 1) ++n;
  return n;
}

// Bit by bit: the 32 bits at each start position against each form.
std::uint64_t reference_mask(const std::vector<std::uint64_t>& w, std::size_t i, unsigned e) {
  auto bit = [&](std::size_t pos) { return static_cast<unsigned>((w[pos / 64] >> (63 - pos % 64)) & 1); };
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < 64; ++k) {
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 32; ++j) v = (v << 1) | bit(64 * i + k + j);
    const bool hit = distance(v, SYNC_WORD_MSB) <= e || distance(~v, SYNC_WORD_MSB) <= e ||
                     distance(v, SYNC_WORD_LSB) <= e || distance(~v, SYNC_WORD_LSB) <= e;
    if (hit) mask |= std::uint64_t{1} << (63 - k);
  }
  return mask;
}

// The sync word's forms come from the frame layout's bytes: as sent most
// significant bit first, and with each byte's bits reversed.
TEST(SyncSearch, SyncWordsAndCountsFromTheLayout) {
  std::uint32_t msb = 0, lsb = 0;
  for (const std::uint8_t b : FRAME_SYNC)
    for (unsigned k = 0; k < 8; ++k) {
      msb = (msb << 1) | ((b >> (7 - k)) & 1u);
      lsb = (lsb << 1) | ((b >> k) & 1u);
    }
  EXPECT_EQ(SYNC_WORD_MSB, msb);
  EXPECT_EQ(SYNC_WORD_LSB, lsb);
  EXPECT_EQ(SYNC_BITS, 8 * FRAME_SYNC.size());
  EXPECT_EQ(SYNC_SAME_BITS, 32 - distance(SYNC_WORD_MSB, SYNC_WORD_LSB));
  const std::uint32_t counted[] = {0, 1, 0x80000000u, 0xFFFFFFFFu, 0x55555555u, 0x0F0F00F0u, SYNC_WORD_MSB, SYNC_WORD_LSB};
  for (const std::uint32_t x : counted) EXPECT_EQ(popcount32(x), distance(x, 0)) << std::hex << x;
}

TEST(SyncSearch, EveryKernelMatchesTheBitwiseCount) {
  std::mt19937_64 rng(9);
  std::vector<std::uint64_t> words(400);
  for (auto& w : words) w = rng();
  // Sync words in every form, with 0 to 5 errors, at places across words.
  for (std::size_t n = 0; n < 120; ++n) {
    std::uint32_t v = (n % 2 ? SYNC_WORD_LSB : SYNC_WORD_MSB) ^ (n % 4 >= 2 ? ~0u : 0u);
    for (unsigned e = 0; e < n % 6; ++e) v ^= 1u << (rng() % 32);
    const std::size_t pos = 64 + n * 197 % (64 * 390);
    for (std::size_t j = 0; j < 32; ++j) {
      const std::size_t p = pos + j;
      const std::uint64_t b = std::uint64_t{1} << (63 - p % 64);
      words[p / 64] = ((v >> (31 - j)) & 1) ? words[p / 64] | b : words[p / 64] & ~b;
    }
  }
  const std::size_t n = words.size() - 1;
  for (const SyncKernel kernel : ALL_SYNC_KERNELS) {
    if (!sync_kernel_available(kernel)) {
      std::printf("[ skipped  ] sync kernel %s: not available here\n", sync_kernel_name(kernel));
      continue;
    }
    const SyncFindFn find = sync_kernel_function(kernel);
    for (const unsigned e : {0u, 1u, 2u, 3u, 4u, 7u, 15u}) {
      SCOPED_TRACE(std::string(sync_kernel_name(kernel)) + ", errors " + std::to_string(e));
      std::size_t hits = 0;
      for (std::size_t from = 0; from < n;) {
        std::uint64_t mask = 0;
        const std::size_t i = from + find(words.data() + from, n - from, e, &mask);
        for (std::size_t k = from; k < i; ++k) ASSERT_EQ(reference_mask(words, k, e), 0u) << "word " << k;
        if (i == n) break;
        ASSERT_EQ(mask, reference_mask(words, i, e)) << "word " << i;
        ++hits;
        from = i + 1;
      }
      EXPECT_GT(hits, 0u);
    }
  }
}

}  // namespace
}  // namespace braxel
