#include "frame/frame_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "frame/sync_search.h"
#include "frame/test_channel.h"
#include "test_support.h"

namespace braxel {
namespace {

using test::Capture;
using test::Channel;
using test::SentFrame;
using test::Slip;

class CollectingSink final : public FrameSink {
 public:
  std::vector<ScannedFrame> frames;
  void frame(const ScannedFrame& f) override { frames.push_back(f); }
};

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
  o.descramble = ch.scramble;
  o.nrzi = ch.nrzi;
  return o;
}

bool contains(const std::vector<std::size_t>& v, std::size_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// Checks what the scanner reported against what the simulator sent: the
// first good frame fixes which sent frame is block 0, and from there every
// block number, place, form and byte must agree.
//
// With `crc_blind`, a good frame may carry other data than was sent if the
// difference is one the CRC cannot see (a multiple of its polynomial: about
// one frame in 32,768 that take an even number of errors); it is counted
// there.  Anything else wrong in a good frame is the scanner's fault.
void check_against_truth(const Channel& ch, const Capture& cap, const std::vector<ScannedFrame>& got,
                         std::size_t* crc_blind = nullptr) {
  const auto first_good = std::find_if(got.begin(), got.end(), [](const ScannedFrame& f) { return f.good; });
  const bool any_intact = std::any_of(cap.frames.begin(), cap.frames.end(), [](const SentFrame& s) { return s.intact; });
  if (first_good == got.end()) {
    EXPECT_FALSE(any_intact) << "an intact frame was not found";
    EXPECT_TRUE(got.empty()) << "frames reported with no good frame to place them";
    return;
  }
  std::size_t zero = cap.frames.size();
  for (std::size_t i = 0; i < cap.frames.size(); ++i)
    if (cap.frames[i].present && cap.frames[i].bit_offset == first_good->bit_offset) zero = i;
  ASSERT_LT(zero, cap.frames.size()) << "the first good frame is at no sent frame's place";

  const Polarity polarity = ch.invert && !ch.nrzi ? Polarity::inverted : Polarity::normal;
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
      EXPECT_EQ(f.complete, f.bit_offset + 4144 <= cap.bits);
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
    EXPECT_EQ(f.polarity, polarity);
    EXPECT_EQ(f.order, ch.order);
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
      {"inverted", with([](Channel& c) { c.lead_bits = 17; c.invert = true; }), {}, 4},
      {"frame bytes lsb first", with([](Channel& c) { c.lead_bits = 9; c.order = BitOrder::lsb_first; }), {}, 4},
      {"inverted, lsb first, lsb-first capture",
       with([](Channel& c) { c.lead_bits = 100; c.invert = true; c.order = BitOrder::lsb_first; c.packing = B::lsb_first; }), {}, 4},
      {"scrambled three bits off", with([](Channel& c) { c.lead_bits = 3 + 64; c.scramble = true; }), {}, 4},
      {"scrambled, inverted, unpacked",
       with([](Channel& c) { c.lead_bits = 77; c.scramble = true; c.invert = true; c.packing = B::unpacked; }), {}, 4},
      {"scrambled NRZI, inverted",
       with([](Channel& c) { c.lead_bits = 40; c.scramble = true; c.nrzi = true; c.invert = true; }), {}, 4},
      {"NRZI alone", with([](Channel& c) { c.lead_bits = 12; c.nrzi = true; c.order = BitOrder::lsb_first; }), {}, 4},
      {"damaged block is bad", with([](Channel& c) { c.frames = 5; c.damaged = {2}; c.scramble = true; c.lead_bits = 30; }),
       {{2, 2}}, 5},
      {"bad frames before the first good get negative blocks",
       with([](Channel& c) { c.frames = 5; c.damaged = {0, 1}; c.lead_bits = 11; }), {{0, -2}, {1, -1}}, 5},
      {"drowned frames are skipped, numbering goes on",
       with([](Channel& c) { c.frames = 7; c.drowned = {2, 3, 5}; c.scramble = true; c.lead_bits = 5; }), {}, 4},
      {"slips of a few bits", with([](Channel& c) {
         c.frames = 6; c.lead_bits = 2; c.slips = {{0, 3}, {1, -2}, {2, 8}, {3, -7}};
       }), {}, 6},
      {"a slip past the tolerance", with([](Channel& c) { c.frames = 4; c.slips = {{1, 200}}; c.scramble = true; }), {}, 4},
      {"a slip inside a drowned stretch",
       with([](Channel& c) { c.frames = 5; c.drowned = {1}; c.slips = {{1, -5}}; c.damaged = {2}; }), {{2, 2}}, 4},
      {"garbage before and after", with([](Channel& c) { c.lead_bits = 50000; c.tail_bits = 30001; c.scramble = true; }), {}, 4},
      {"starts inside a frame", with([](Channel& c) { c.cut_head = 2000; }), {}, 3},
      {"starts inside a sync word", with([](Channel& c) { c.cut_head = 815; c.scramble = true; }), {}, 3},
      {"starts while the descrambler settles",
       with([](Channel& c) { c.cut_head = 800 - 15; c.scramble = true; c.nrzi = true; }), {}, 4},
      {"ends inside a frame's block", with([](Channel& c) { c.cut_tail = 3000; }), {{3, 3}}, 4},
      {"ends inside the last CRC", with([](Channel& c) { c.cut_tail = 2000 + 8; c.order = BitOrder::lsb_first; }), {{3, 3}}, 4},
      {"ends inside the last sync word", with([](Channel& c) { c.cut_tail = 6144 - 800 - 16; }), {}, 3},
      {"a burst of errors", with([](Channel& c) { c.frames = 6; c.bursts = 2; c.scramble = true; c.seed = 5; }), {}, 0},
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

// The simulator's scrambler against the recurrence written out on its own,
// and undone by the descrambler in its shift-register form: the test
// vectors the scanner's word-wise descrambler is checked with come from a
// line that is right.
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
      o.descramble = descramble;
      o.nrzi = descramble && packing == BitPacking::lsb_first;
      EXPECT_TRUE(scan(bytes, o).empty()) << static_cast<int>(packing) << descramble;
    }
}

// A sync word and a block with a good CRC amid random bits, as a chance
// match in random data can be one time in 65,536, is not a frame: no fill
// byte on either side.  The same with the fill on one side is one, and so is
// a capture of the sync word, block and CRC alone, where there is no fill
// to look at.
TEST(FrameScanner, GoodCrcNeedsFillOffTheSpacing) {
  std::mt19937 rng(5);
  std::array<std::uint8_t, BLOCK_LEN> block{};
  for (auto& b : block) b = static_cast<std::uint8_t>(rng());
  const auto frame = test::frame_bytes(block);
  unsigned seed = 6;
  auto random = [&](std::size_t n) { return test::random_bytes(n, seed++); };
  const auto core = std::vector<std::uint8_t>(frame.begin() + SYNC_OFFSET, frame.begin() + POSTAMBLE_OFFSET);
  struct Case {
    const char* name;
    bool fill_before, fill_after, random_around;
    std::size_t expected;
  } cases[] = {
      {"random on both sides", false, false, true, 0},
      {"fill before", true, false, true, 1},
      {"fill after", false, true, true, 1},
      {"nothing around", false, false, false, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> capture;
    if (c.random_around) capture = random(300);
    if (c.fill_before) capture.insert(capture.end(), 8, FRAME_FILL);
    capture.insert(capture.end(), core.begin(), core.end());
    if (c.fill_after) capture.insert(capture.end(), 8, FRAME_FILL);
    if (c.random_around) {
      const auto tail = random(300);
      capture.insert(capture.end(), tail.begin(), tail.end());
    }
    const auto got = scan(capture, ScanOptions{});
    ASSERT_EQ(got.size(), c.expected) << c.name;
    if (c.expected == 1) {
      EXPECT_TRUE(got[0].good) << c.name;
      EXPECT_TRUE(got[0].data == block) << c.name;
    }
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
      ch.scramble = scramble;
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
