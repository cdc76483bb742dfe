#include "check/numbering.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace braxel {
namespace {

// A frame the scanner numbered `block`, on the spacing of block 0 at bit
// 10 * FRAME_BITS unless `shift` moves it.
ScannedFrame frame(std::int64_t block, bool good, std::uint16_t crc, std::int64_t shift = 0,
                   unsigned sync_errors = 0) {
  ScannedFrame f;
  f.block = block;
  f.bit_offset = static_cast<std::uint64_t>((block + 10) * static_cast<std::int64_t>(FRAME_BITS) + shift);
  f.sync_errors = sync_errors;
  f.complete = true;
  f.good = good;
  f.crc_found = crc;
  f.crc_computed = good ? crc : static_cast<std::uint16_t>(crc ^ 1);
  f.data.fill(static_cast<std::uint8_t>(crc));
  return f;
}

// What the numbering handed on, frame by frame.  `block` is -9 for a frame
// handed on unplaced, whatever its guess.
struct Seen {
  std::int64_t block;
  bool disagrees;
  bool after_break;
  std::int64_t lost_bits;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.block << (s.disagrees ? " refuted" : "") << (s.after_break ? " break " : "")
            << (s.after_break ? std::to_string(s.lost_bits) : "") << "}";
}

constexpr std::int64_t NOWHERE = -9;

class Collect final : public PlacedSink {
 public:
  void placed(const PlacedFrame& p) override {
    seen.push_back(Seen{p.placed ? p.block : NOWHERE, p.disagrees, p.after_break, p.lost_bits});
    ordinals.push_back(p.ordinal);
    scanner_blocks.push_back(p.frame.block);
    first_bytes.push_back(p.frame.good && p.placed && !p.disagrees ? p.frame.data[0] : -1);
  }
  std::vector<Seen> seen;
  std::vector<std::uint32_t> ordinals;
  std::vector<std::int64_t> scanner_blocks;
  std::vector<int> first_bytes;
};

struct Case {
  const char* name;
  bool with_manifest;
  std::vector<std::uint16_t> manifest;
  std::vector<ScannedFrame> frames;
  std::vector<Seen> want;
  std::size_t max_blocks = DEFAULT_PENDING_FRAMES;
  std::size_t max_frames = DEFAULT_HELD_FRAMES;
};

std::vector<ScannedFrame> run_of(std::int64_t first, std::int64_t count, std::uint16_t crc) {
  std::vector<ScannedFrame> out;
  for (std::int64_t b = first; b < first + count; ++b) out.push_back(frame(b, true, crc));
  return out;
}

std::vector<ScannedFrame> operator+(std::vector<ScannedFrame> a, const std::vector<ScannedFrame>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Seen> placed_at(std::int64_t first, std::int64_t count) {
  std::vector<Seen> out;
  for (std::int64_t b = first; b < first + count; ++b) out.push_back(Seen{b, false, false, 0});
  return out;
}

std::vector<Seen> operator+(std::vector<Seen> a, const std::vector<Seen>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Twenty identical blocks (CRC 5) and then three others: the place of a run
// of copies of block 1.. stays open until the first other block.
std::vector<std::uint16_t> zeros_then(std::vector<std::uint16_t> rest) {
  std::vector<std::uint16_t> m(20, 5);
  m.insert(m.end(), rest.begin(), rest.end());
  return m;
}

const Seen REFUTED_NOWHERE{NOWHERE, true, false, 0};

// The slip the scanner follows over `gap` spacings: a frame the numbering
// holds to its run must be allowed as much, and no more.
constexpr std::int64_t slip(std::uint64_t gap) { return static_cast<std::int64_t>(slip_tolerance(gap)); }

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BlockNumberingCases : public ::testing::TestWithParam<Case> {};

TEST_P(BlockNumberingCases, PlacesEveryFrameInOrder) {
  const Case& c = GetParam();
  Collect out;
  ManifestCrcs crcs;
  for (const std::uint16_t crc : c.manifest) crcs.push_back(crc);
  BlockNumbering numbering(c.with_manifest ? &crcs : nullptr, out, c.max_blocks, c.max_frames);
  for (const ScannedFrame& f : c.frames) numbering.frame(f);
  numbering.finish();
  EXPECT_EQ(out.seen, c.want);
  ASSERT_EQ(out.ordinals.size(), c.frames.size());
  for (std::size_t i = 0; i < c.frames.size(); ++i) {
    EXPECT_EQ(out.ordinals[i], i);
    // Held back or not, every frame goes on as the scanner gave it, the
    // data of every good copy placed with it.
    EXPECT_EQ(out.scanner_blocks[i], c.frames[i].block) << i;
    if (i < c.want.size()) {
      const bool copy = c.frames[i].good && c.want[i].block != NOWHERE && !c.want[i].disagrees;
      EXPECT_EQ(out.first_bytes[i], copy ? c.frames[i].data[0] : -1) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockNumberingCases,
    ::testing::Values(
        // Without a manifest the earliest frame on the spacing is block 0,
        // damaged or not.
        Case{"no manifest starts at the earliest frame", false, {},
             {frame(-1, false, 7), frame(0, true, 1), frame(3, true, 2)},
             {{0, false, false, 0}, {1, false, false, 0}, {4, false, false, 0}}},
        // A noisy sync word ahead of the first clean one is no block of the
        // file: it may be a chance match in the noise before the transmission.
        Case{"no manifest, a noisy sync ahead is before the file", false, {},
             {frame(-3, false, 7, 0, 3), frame(-2, false, 7, 0, 1), frame(0, true, 1)},
             {{-3, false, false, 0}, {0, false, false, 0}, {2, false, false, 0}}},
        // 380 bits lost between the frames the scanner numbers 1 and 2:
        // nothing places what follows.
        Case{"no manifest, a break leaves the rest unplaced", false, {},
             {frame(0, true, 1), frame(1, true, 2), frame(2, true, 3, -380), frame(3, false, 4, -380),
              frame(4, true, 5, -380)},
             {{0, false, false, 0}, {1, false, false, 0}, {NOWHERE, false, true, 380}, {NOWHERE, false, false, 0},
              {NOWHERE, false, false, 0}}},
        // Slips at the scanner's tolerance stay on the run's spacing, one
        // bit more is a break: a spacing on, and a gap where it is capped.
        Case{"no manifest, a slip at the scanner's tolerance", false, {},
             {frame(0, true, 1), frame(1, true, 2, -slip(1)), frame(21, true, 3, slip(21) - slip(1))},
             {{0, false, false, 0}, {1, false, false, 0}, {21, false, false, 0}}},
        Case{"no manifest, a bit past the tolerance a spacing on", false, {},
             {frame(0, true, 1), frame(1, true, 2, -slip(1) - 1)},
             {{0, false, false, 0}, {NOWHERE, false, true, slip(1) + 1}}},
        Case{"no manifest, a bit past the tolerance over a long gap", false, {},
             {frame(0, true, 1), frame(21, true, 2, slip(21) + 1)},
             {{0, false, false, 0}, {NOWHERE, false, true, static_cast<std::int64_t>(FRAME_BITS) - slip(21) - 1}}},
        // One frame off the spacing and the spacing goes on after it: only
        // that frame is unplaced.
        Case{"no manifest, a stray frame", false, {},
             {frame(0, true, 1), frame(1, true, 2, 2000), frame(2, true, 3), frame(3, true, 4)},
             {{0, false, false, 0}, {NOWHERE, false, true, static_cast<std::int64_t>(FRAME_BITS) - 2000}, {2, false, false, 0}, {3, false, false, 0}}},
        Case{"a unique CRC places the run", true, {10, 11, 12, 13, 14, 15},
             {frame(-1, false, 0), frame(0, true, 13), frame(2, true, 15)},
             {{2, false, false, 0}, {3, false, false, 0}, {5, false, false, 0}}},
        // 20 stands at 0 and 2; the next good frame's CRC leaves only 2.
        Case{"a later frame settles the place", true, {20, 21, 20, 23},
             {frame(0, true, 20), frame(1, false, 9), frame(1, true, 23)},
             {{2, false, false, 0}, {3, false, false, 0}, {3, false, false, 0}}},
        // A place the evidence leaves open is no place.
        Case{"an open place is not taken", true, {5, 5, 5}, {frame(0, true, 5), frame(1, true, 5)},
             {{NOWHERE, false, false, 0}, {NOWHERE, false, false, 0}}},
        // A file starting with 20 identical blocks captured without its
        // first frame: every copy is held (one block of data for all) until
        // block 20 settles them one place on.
        Case{"identical blocks held until placed", true, zeros_then({30, 31, 32}),
             run_of(0, 19, 5) + std::vector<ScannedFrame>{frame(19, false, 0), frame(20, true, 31)},
             placed_at(1, 20) + placed_at(21, 1), 2, 64},
        // The same from block 14 with room for four frames: those held go on
        // unplaced, the rest of the run too until it is placed; nothing is
        // placed wrong.  (With frames 6 to 18 lost instead, block 20 would
        // not place the copies before it: as copies of blocks 4 to 9 they
        // would have a loop of the file between them and it.)
        Case{"past the bound frames go unplaced", true, zeros_then({30, 31, 32}),
             run_of(0, 6, 5) + std::vector<ScannedFrame>{frame(6, true, 30), frame(7, true, 99)},
             std::vector<Seen>(6, Seen{NOWHERE, false, false, 0}) + placed_at(20, 1) +
                 std::vector<Seen>{{21, true, false, 0}},
             2, 4},
        // Blocks 0 and 7 share a CRC.  Seven damaged frames before the good
        // one would lie before block 0 were it block 0, but a sender that
        // repeats the file puts blocks 2 to 8 there: without CRC fields that
        // tell, the place stays open.
        Case{"damaged frames before a shared CRC leave it open", true, {40, 1, 2, 3, 4, 5, 6, 40, 8},
             std::vector<ScannedFrame>{frame(-7, false, 0), frame(-3, false, 0, 0, 1), frame(0, true, 40)},
             std::vector<Seen>(3, Seen{NOWHERE, false, false, 0})},
        // Their CRC fields, whole where the blocks were hit, name blocks 2
        // and 4 for them: the good frame is block 7, and the frames after it
        // 8 and (past the end) none.
        Case{"damaged frames' CRC fields settle a shared CRC", true, {40, 1, 2, 3, 4, 5, 6, 40, 8},
             std::vector<ScannedFrame>{frame(-7, false, 0), frame(-5, false, 2), frame(-3, false, 4),
                                       frame(0, true, 40), frame(1, false, 0), frame(2, false, 0)},
             {{0, false, false, 0}, {2, false, false, 0}, {4, false, false, 0}, {7, false, false, 0},
              {8, false, false, 0}, {NOWHERE, false, false, 0}}},
        // The fields after it, blocks 8's and 9's, name 7 for the good frame
        // as soon as they are in: before the break that ends the run.
        Case{"CRC fields after a shared CRC settle it before a break", true, {40, 1, 2, 3, 4, 5, 6, 40, 8, 9},
             {frame(0, true, 40), frame(1, false, 8), frame(2, false, 9), frame(3, true, 1, 2000)},
             {{7, false, false, 0}, {8, false, false, 0}, {9, false, false, 0},
              {1, false, true, static_cast<std::int64_t>(FRAME_BITS) - 2000}}},
        // A two-block file whose blocks share a CRC, caught from block 1
        // while it is sent over and over: 1, 0 and 0, 1 fit alike, and
        // neither is taken (taking 0, 1 swaps the blocks).  The third frame,
        // past the end whichever they are, starts a run of its own.
        Case{"two blocks that share a CRC, looped, stay open", true, {7, 7},
             {frame(0, true, 7), frame(1, true, 7), frame(2, true, 7)},
             {{NOWHERE, false, false, 0}, {NOWHERE, false, false, 0}, {NOWHERE, false, true, 0}}},
        // Blocks 1 and 2 share a CRC; frames 2, 0, 1, 2 of the looped file
        // with 0 and 1 damaged.  Block 2 is three frames on from itself as
        // block 1 is: open (taking it as block 1 puts the wrong block there).
        Case{"a shared CRC one lap on from itself stays open", true, {5, 7, 7},
             {frame(0, true, 7), frame(1, false, 0), frame(2, false, 0), frame(3, true, 7)},
             std::vector<Seen>(3, Seen{NOWHERE, false, false, 0}) + std::vector<Seen>{{NOWHERE, false, true, 0}}},
        // Blocks 0 and 2 share a CRC; frames 2, 0, 1, 2 of the looped file.
        // The second frame fits neither place of the first (block 1 has
        // another CRC, block 3 is past the end) and starts a run, which
        // block 1's CRC would put at blocks 0 to 2, or else at 2 with the
        // rest past the end.  A frame past the end rules nothing out, however
        // near: both runs stay open (nothing is placed wrong).
        Case{"a loop after a shared CRC stays open", true, {7, 8, 7},
             {frame(0, true, 7), frame(1, true, 7), frame(2, true, 8), frame(3, true, 7)},
             {{NOWHERE, false, false, 0}, {NOWHERE, false, true, 0}, {NOWHERE, false, false, 0},
              {NOWHERE, false, false, 0}}},
        // Past the end of the file on the spacing: no block of it, whether
        // the sender went round without a pause or not.  The next good frame
        // starts a run.
        Case{"frames past the end are unplaced, the next lap a run", true, {10, 11, 12},
             {frame(0, true, 10), frame(1, true, 11), frame(2, true, 12), frame(3, false, 0), frame(4, true, 11),
              frame(5, false, 0)},
             placed_at(0, 3) + std::vector<Seen>{{NOWHERE, false, false, 0}, {1, false, true, 0}, {2, false, false, 0}}},
        // Damaged frames whose sync words took three errors prove nothing.
        Case{"noisy syncs do not place it", true, {40, 1, 2, 3, 4, 5, 6, 40, 8},
             std::vector<ScannedFrame>{frame(-7, false, 0, 0, 3), frame(0, true, 40)},
             {{NOWHERE, false, false, 0}, {NOWHERE, false, false, 0}}},
        // A good frame whose CRC the manifest lacks, once the run is placed:
        // counted bad, at its place on the spacing or nowhere off it.
        Case{"refuted frames count bad", true, {30, 31, 32, 33, 34},
             {frame(0, true, 31), frame(1, true, 99), frame(2, true, 77, 1500), frame(2, true, 33)},
             {{1, false, false, 0}, {2, true, false, 0}, REFUTED_NOWHERE, {3, false, false, 0}}},
        Case{"a refuted first frame does not number the run", true, {30, 31, 32},
             {frame(0, true, 99, 3000), frame(1, true, 31), frame(2, true, 32)},
             {REFUTED_NOWHERE, {1, false, false, 0}, {2, false, false, 0}}},
        Case{"nothing but refuted frames", true, {30, 31, 32}, {frame(0, true, 77), frame(1, true, 78)},
             {REFUTED_NOWHERE, REFUTED_NOWHERE}},
        // The transmission twice in one capture, on one spacing (cat of two
        // passes): block 4 of the capture carries block 0's CRC.
        Case{"a loop on the spacing restarts the numbering", true, {10, 11, 12, 13},
             std::vector<ScannedFrame>{frame(0, true, 10), frame(1, true, 11), frame(2, true, 12), frame(3, true, 13),
                                       frame(4, true, 10), frame(5, false, 0), frame(6, true, 12)},
             placed_at(0, 4) + std::vector<Seen>{{0, false, true, 0}, {1, false, false, 0}, {2, false, false, 0}}},
        // Bits lost between two passes: the good frame after the break names
        // its block, and the next one confirms it.
        Case{"a good frame off the spacing restarts there", true, {10, 11, 12, 13, 14},
             std::vector<ScannedFrame>{frame(0, true, 10), frame(1, true, 11), frame(2, true, 13, 700),
                                       frame(3, true, 14, 700)},
             placed_at(0, 2) + std::vector<Seen>{{3, false, true, static_cast<std::int64_t>(FRAME_BITS) - 700}, {4, false, false, 0}}},
        // Two breaks in a row: the run between them stands on its one good
        // frame's CRC.
        Case{"a run between two breaks", true, {10, 11, 12, 13, 14, 15},
             std::vector<ScannedFrame>{frame(0, true, 10), frame(1, true, 11), frame(2, true, 13, 700),
                                       frame(4, true, 15, 1900)},
             placed_at(0, 2) + std::vector<Seen>{{3, false, true, static_cast<std::int64_t>(FRAME_BITS) - 700},
                                                 {5, false, true, static_cast<std::int64_t>(FRAME_BITS) - 1200}}},
        // A frame that passed its CRC by chance and whose CRC the manifest
        // happens to hold: the next frame on the old spacing shows it a stray.
        Case{"a stray with a manifest CRC", true, {10, 11, 12, 13, 14},
             std::vector<ScannedFrame>{frame(0, true, 10), frame(1, true, 13, 2222), frame(2, true, 12),
                                       frame(3, true, 13)},
             {{0, false, false, 0}, {NOWHERE, true, true, static_cast<std::int64_t>(FRAME_BITS) - 2222}, {2, false, false, 0}, {3, false, false, 0}}},
        // With no good frame the damaged frames' CRC fields, as received,
        // place the run where two or more of them agree on it.
        Case{"no good frame, the CRC fields place the run", true, {1, 2, 3},
             {frame(0, false, 1), frame(1, false, 99), frame(2, false, 3)}, placed_at(0, 3)},
        Case{"no good frame, fields that agree on no place", true, {1, 2, 3},
             {frame(0, false, 1), frame(1, false, 3)}, {{NOWHERE, false, false, 0}, {NOWHERE, false, false, 0}}},
        Case{"no good frame, noisy syncs place nothing", true, {1, 2, 3},
             {frame(0, false, 1, 0, 3), frame(1, false, 2, 0, 3)},
             {{NOWHERE, false, false, 0}, {NOWHERE, false, false, 0}}},
        // The fields put the last two frames at blocks 0 and 1: the first
        // two would lie before block 0, and are unplaced.
        Case{"no good frame, the fields place what they keep in the file", true, {1, 2, 7},
             {frame(0, false, 50), frame(1, false, 50), frame(2, false, 1), frame(3, false, 2)},
             {{NOWHERE, false, false, 0}, {NOWHERE, false, false, 0}, {0, false, false, 0}, {1, false, false, 0}}}),
    [](const auto& test) {
      std::string n = test.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
}  // namespace braxel
