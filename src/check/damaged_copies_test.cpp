#include "check/damaged_copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "frame/block_crc.h"

namespace braxel::check {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::uint8_t, BLOCK_LEN>;

// Captures held in memory; counts the openings, and a name it has not
// cannot be opened.
class MemoryFiles final : public InputFiles {
 public:
  std::map<std::string, Bytes> files;
  mutable std::size_t opens = 0;

  std::unique_ptr<platform::InputFile> open(const std::string& name) const override {
    const auto it = files.find(name);
    if (it == files.end()) return nullptr;
    ++opens;
    return std::make_unique<Input>(it->second);
  }

 private:
  class Input final : public platform::InputFile {
   public:
    explicit Input(const Bytes& bytes) : bytes_(bytes) {}
    std::uint64_t length() const override { return bytes_.size(); }
    std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
      // Odd pieces, so that values and copies straddle the reads.
      n = std::min({n, bytes_.size() - at_, std::size_t{5003}});
      std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buf);
      at_ += n;
      return static_cast<std::ptrdiff_t>(n);
    }

   private:
    const Bytes& bytes_;
    std::size_t at_ = 0;
  };
};

std::uint16_t crc_of(const Block& block) {
  std::uint16_t crc = CRC_INIT;
  for (const std::uint8_t b : block) crc = block_crc_step(crc, b);
  return crc;
}

// --- A sender of the test's own ---------------------------------------------------
// Frames laid out as the writer lays them out, their bits sent in the
// frame's byte order, complemented for an inverted polarity, NRZI coded (a
// 0 changes the level), then scrambled (out[n] = in[n] ^ out[n-12] ^
// out[n-17]) from a register of the pass's own: the receiver undoes these
// in the other order.

// One capture: `loops` times the file's blocks, after `lead` line bits of
// fill, with line bits flipped where `flips` says (the k-th frame sent, a
// bit of its block and CRC field counted from the block's first bit), and
// with `cut`, the capture ending 3 line bits before the end of the span
// of its last frame with flips.  The frames with flips are its damaged copies.
struct Pass {
  LineCoding coding;
  std::uint32_t reg = 0x1ABCD;
  std::map<std::size_t, std::vector<unsigned>> flips;
  std::size_t lead = 0;
  bool cut = false;
  unsigned loops = 1;
};

constexpr std::size_t BODY_BIT = 8 * BLOCK_OFFSET;  // a frame's first block bit

std::uint64_t sync_bit(const Pass& p, std::size_t k) { return p.lead + 8 * (k * FRAME_LEN + SYNC_OFFSET); }

// The pass's line bits, one a byte.
Bytes line_bits(const std::vector<Block>& blocks, const Pass& p) {
  Bytes frame_bits(p.lead, 0);
  for (std::size_t i = 0; i < p.lead; ++i) frame_bits[i] = (FRAME_FILL >> (7 - i % 8)) & 1u;
  for (unsigned loop = 0; loop < p.loops; ++loop)
    for (const Block& block : blocks) {
      Bytes f(FRAME_LEN, FRAME_FILL);
      std::copy(FRAME_SYNC.begin(), FRAME_SYNC.end(), f.begin() + SYNC_OFFSET);
      std::copy(block.begin(), block.end(), f.begin() + BLOCK_OFFSET);
      const std::uint16_t crc = crc_of(block);
      f[CRC_OFFSET] = static_cast<std::uint8_t>(crc >> 8);
      f[CRC_OFFSET + 1] = static_cast<std::uint8_t>(crc);
      for (const std::uint8_t byte : f)
        for (unsigned k = 0; k < 8; ++k) {
          const unsigned shift = p.coding.order == BitOrder::msb_first ? 7 - k : k;
          frame_bits.push_back(static_cast<std::uint8_t>(((byte >> shift) & 1u) ^
                                                         (p.coding.polarity == Polarity::inverted)));
        }
    }
  Bytes line = frame_bits;
  unsigned level = 0;
  std::uint32_t reg = p.reg;
  for (auto& b : line) {
    if (p.coding.nrzi) {
      if (b == 0) level ^= 1u;
      b = static_cast<std::uint8_t>(level);
    }
    if (p.coding.descramble) {
      b = static_cast<std::uint8_t>((b ^ (reg >> 11) ^ (reg >> 16)) & 1u);
      reg = ((reg << 1) | b) & 0x1FFFFu;
    }
  }
  for (const auto& [k, bits] : p.flips)
    for (const unsigned bit : bits) line[static_cast<std::size_t>(sync_bit(p, k) + 8 * FRAME_SYNC.size() + bit)] ^= 1u;
  return line;
}

// Line bits in a capture's form: packed most significant bit first, or
// soft bytes of size 90 (the scale then takes them to HARD_VALUE).
Bytes in_form(const Bytes& line, LineForm form, std::size_t keep_bits) {
  Bytes out;
  if (form == LineForm::soft_s8) {
    for (const std::uint8_t b : line) out.push_back(static_cast<std::uint8_t>(b ? 90 : -90));
  } else {
    out.assign((line.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < line.size(); ++i)
      out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (line[i] << (7 - i % 8)));
  }
  if (keep_bits < line.size()) out.resize(form == LineForm::soft_s8 ? keep_bits : keep_bits / 8);
  return out;
}

// A span as combining takes it, from a pass's line bits: for the exact
// chance, the same copies given to combine_copies() directly.
Bytes span_of(const Bytes& line, std::uint64_t sync) {
  Bytes out(COMBINE_SPAN_BYTES, 0);
  const std::uint64_t first = sync + 8 * FRAME_SYNC.size() - COMBINE_LEAD_BITS;
  for (std::size_t i = 0; i < COMBINE_SPAN_BITS; ++i)
    out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (line[static_cast<std::size_t>(first + i)] << (7 - i % 8)));
  return out;
}

const LineCoding PLAIN{};
const LineCoding SCRAMBLED{true, false, Polarity::normal, BitOrder::msb_first};
const LineCoding SCRAMBLED_INVERTED{true, false, Polarity::inverted, BitOrder::msb_first};
const LineCoding NRZI{true, true, Polarity::normal, BitOrder::msb_first};
const LineCoding NRZI_INVERTED{true, true, Polarity::inverted, BitOrder::msb_first};
const LineCoding SCRAMBLED_LSB{true, false, Polarity::normal, BitOrder::lsb_first};

// Two damaged copies of one block make four disagreeing bits between
// them; three copies, each hit in bits of its own, outvote each error.
const std::vector<unsigned> HIT_A{100, 1500}, HIT_B{800, 3900}, HIT_C{2500, 4000};

// The CRC's generator itself as line bits without a scrambler, where it
// reaches into the CRC field (x^16 + x^12 + x^5 + 1, bit 4111 the field's
// last): two copies that disagree there, half each, give two candidates
// that pass the CRC, the block sent and one with another last bit and CRC.
const std::vector<unsigned> CODEWORD_HALF_A{4095, 4099}, CODEWORD_HALF_B{4106, 4111};

struct Row {
  const char* name;
  std::vector<Pass> passes;
  bool manifest;
  std::vector<std::int64_t> rebuilt;  // blocks rebuilt, in order
  unsigned copies;                    // copies combined for each
  LineForm form = LineForm::msb_first;
  std::size_t blocks = 2;
  std::size_t batch_bytes = DAMAGED_BATCH_BYTES;
};

// The rows' file: `n` random blocks.
std::vector<Block> file_of(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Block> blocks(n);
  for (Block& b : blocks)
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return blocks;
}

Pass pass(LineCoding coding, std::uint32_t reg, std::map<std::size_t, std::vector<unsigned>> flips,
          bool cut = false, std::size_t lead = 40) {
  Pass p;
  p.coding = coding;
  p.reg = reg;
  p.flips = std::move(flips);
  p.cut = cut;
  p.lead = lead;
  return p;
}

// A span ends 3 bits into a byte when the capture starts 3 line bits in:
// a capture that ends at a byte's end can then lack just those 3.
constexpr std::size_t LEAD_FOR_CUT = 3;

struct Outcome {
  DamagedStatus status;
  std::vector<RebuiltBlock> rebuilt;
  std::size_t failed = 0;
  std::size_t opens = 0;
};

Outcome rebuild(const Row& row, const std::vector<Block>& file, const std::vector<std::string>* names_given = nullptr) {
  MemoryFiles files;
  std::vector<std::string> names;
  std::vector<ScanOptions> scans;
  std::vector<CopyRecord> damaged;
  for (std::size_t c = 0; c < row.passes.size(); ++c) {
    const Pass& p = row.passes[c];
    names.push_back(std::string(1, 'p') + static_cast<char>('0' + c));
    std::size_t keep = SIZE_MAX;
    if (p.cut) keep = static_cast<std::size_t>(sync_bit(p, p.flips.rbegin()->first)) + 32 + COMBINE_BODY_BITS - 3;
    files.files[names.back()] = in_form(line_bits(file, p), row.form, keep);
    ScanOptions scan;
    scan.coding = LineCoding::of_decoders(p.coding.decoders());
    scans.push_back(scan);
    for (const auto& [k, bits] : p.flips) {
      CopyRecord r{};
      r.block = static_cast<std::int64_t>(k % file.size());
      r.bit_offset = sync_bit(p, k);
      r.capture = static_cast<std::uint16_t>(c);
      r.complete = true;
      r.inverted = p.coding.polarity == Polarity::inverted;
      r.lsb_first = p.coding.order == BitOrder::lsb_first;
      damaged.push_back(r);
    }
  }
  std::stable_sort(damaged.begin(), damaged.end(),
                   [](const CopyRecord& a, const CopyRecord& b) { return a.block < b.block; });
  ManifestCrcs crcs;
  for (const Block& b : file) EXPECT_TRUE(crcs.push_back(crc_of(b)));
  const CaptureSet set{names_given ? *names_given : names, files, row.form, scans, row.manifest ? &crcs : nullptr,
                       row.batch_bytes};
  std::vector<std::uint8_t> buf(CAPTURE_READ_LEN);
  Outcome out;
  out.status = rebuild_damaged(damaged, set, buf.data(), out.rebuilt, out.failed);
  out.opens = files.opens;
  return out;
}

TEST(DamagedCopies, RebuildsWhatTheCopiesOfOneCodingAndPlaceAllow) {
  const std::vector<Row> rows = {
      {"two scrambled copies", {pass(SCRAMBLED, 0x00001, {{0, HIT_A}, {1, HIT_A}}),
                                pass(SCRAMBLED, 0x1F0F0, {{0, HIT_B}, {1, HIT_B}})},
       true, {0, 1}, 2},
      // Without NRZI an inverted copy is the complement of the others' line
      // bits: turned back, it counts as they do.
      {"inverted and not, without NRZI", {pass(SCRAMBLED, 0x00001, {{0, HIT_A}, {1, HIT_A}}),
                                          pass(SCRAMBLED_INVERTED, 0x0BEEF, {{0, HIT_B}, {1, HIT_B}})},
       true, {0, 1}, 2},
      // With NRZI the polarity is in the frame's bits, not the line's: the
      // copies of the polarity most of them have are combined, in it, the
      // first copy's however it stands.
      {"inverted and not, with NRZI", {pass(NRZI, 0x00777, {{0, HIT_C}, {1, HIT_C}}),
                                       pass(NRZI_INVERTED, 0x00001, {{0, HIT_A}, {1, HIT_A}}),
                                       pass(NRZI_INVERTED, 0x1F0F0, {{0, HIT_B}, {1, HIT_B}})},
       true, {0, 1}, 2},
      {"NRZI, one polarity", {pass(NRZI, 0x00001, {{0, HIT_A}, {1, HIT_A}}), pass(NRZI, 0x1F0F0, {{0, HIT_B}, {1, HIT_B}}),
                              pass(NRZI, 0x00777, {{0, HIT_C}, {1, HIT_C}})},
       true, {0, 1}, 3},
      // The first copy's bit order is the sender's: its two copies rebuild
      // the block in it, the other order's copy left out.
      {"mixed bit order", {pass(SCRAMBLED_LSB, 0x00001, {{0, HIT_A}, {1, HIT_A}}),
                           pass(SCRAMBLED, 0x00777, {{0, HIT_C}, {1, HIT_C}}),
                           pass(SCRAMBLED_LSB, 0x1F0F0, {{0, HIT_B}, {1, HIT_B}})},
       true, {0, 1}, 2},
      // Two candidates pass the CRC; only the manifest's CRC tells them apart.
      {"the manifest decides between two that pass", {pass(PLAIN, 0, {{1, CODEWORD_HALF_A}}),
                                                      pass(PLAIN, 0, {{1, CODEWORD_HALF_B}})},
       true, {1}, 2},
      {"without the manifest, two that pass are neither", {pass(PLAIN, 0, {{1, CODEWORD_HALF_A}}),
                                                           pass(PLAIN, 0, {{1, CODEWORD_HALF_B}})},
       false, {}, 2},
      // Block 1's copy in the first pass lacks its last 3 bits: the other
      // copy alone is never repaired.
      {"a copy cut at the capture's end", {pass(SCRAMBLED, 0x00001, {{0, HIT_A}, {1, HIT_A}}, true, LEAD_FOR_CUT),
                                           pass(SCRAMBLED, 0x1F0F0, {{0, HIT_B}, {1, HIT_B}})},
       true, {0}, 2},
      {"soft copies", {pass(SCRAMBLED, 0x00001, {{0, HIT_A}, {1, HIT_A}}),
                       pass(SCRAMBLED_INVERTED, 0x1F0F0, {{0, HIT_B}, {1, HIT_B}})},
       true, {0, 1}, 2, LineForm::soft_s8},
      // A batch of one block at a time: each capture read on from where it
      // stood, and from its start for the second loop's copies.
      // Block 1's copies are both in the first capture, one a loop: the
      // copy of block 2 is then read from the capture's start again.
      {"a block a batch, two loops", {[] {
                                        Pass p = pass(SCRAMBLED, 0x00001, {{0, HIT_A}, {1, HIT_A}, {2, HIT_A}, {4, HIT_C}});
                                        p.loops = 2;
                                        return p;
                                      }(),
                                      pass(SCRAMBLED, 0x1F0F0, {{0, HIT_B}, {2, HIT_B}})},
       true, {0, 1, 2}, 2, LineForm::msb_first, 3, COMBINE_SPAN_BYTES},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<Block> file = file_of(row.blocks, 7);
    const Outcome out = rebuild(row, file);
    ASSERT_EQ(out.status, DamagedStatus::ok);
    std::vector<std::int64_t> blocks;
    for (const RebuiltBlock& r : out.rebuilt) {
      blocks.push_back(r.block);
      EXPECT_TRUE(r.data == file[static_cast<std::size_t>(r.block)]) << "block " << r.block;
      EXPECT_EQ(r.crc, crc_of(file[static_cast<std::size_t>(r.block)]));
      EXPECT_EQ(r.copies, row.copies) << "block " << r.block;
      EXPECT_GT(r.wrong, 0u);
    }
    EXPECT_EQ(blocks, row.rebuilt);
  }
}

TEST(DamagedCopies, ABlockRebuiltCarriesTheSearchsOwnBound) {
  // The same two copies given to combine_copies() directly: the block's
  // chance is miss x candidates x 2^-16 of that search, to the part.
  const std::vector<Block> file = file_of(2, 11);
  const Row row{"", {pass(SCRAMBLED, 0x00001, {{0, HIT_A}, {1, HIT_A}}), pass(SCRAMBLED, 0x1F0F0, {{0, HIT_B}, {1, HIT_B}})},
                true, {}, 2};
  const Outcome out = rebuild(row, file);
  ASSERT_EQ(out.rebuilt.size(), 2u);
  const Bytes a = span_of(line_bits(file, row.passes[0]), sync_bit(row.passes[0], 1));
  const Bytes b = span_of(line_bits(file, row.passes[1]), sync_bit(row.passes[1], 1));
  const LineCopy copies[2] = {{a.data(), nullptr}, {b.data(), nullptr}};
  CombineInput in;
  in.copies = copies;
  in.count = 2;
  in.coding = SCRAMBLED;
  in.has_expected_crc = true;
  in.expected_crc = crc_of(file[1]);
  CombineResult result;
  combine_copies(in, result);
  ASSERT_EQ(result.outcome, CombineOutcome::rebuilt);
  ASSERT_EQ(result.candidates, 16u);  // four disagreeing bits, each from either copy
  EXPECT_EQ(out.rebuilt[1].wrong, rebuilt_wrong_chance(result.miss_chance, result.candidates));
  EXPECT_EQ(out.rebuilt[1].bits_changed, result.bits_changed);
}

TEST(DamagedCopies, TheBoundAsAChance) {
  struct Case {
    double miss;
    std::uint32_t candidates;
    Chance chance;
  };
  const Case cases[] = {
      {0.5, 2, Chance{1} << 48},       // 2^-1 x 2 x 2^-16
      {0x1p-10, 64, Chance{1} << 44},  // 2^-10 x 2^6 x 2^-16
      {0, 1024, 0},
      {1, 65536, CHANCE_ONE},
      {0.75, 1u << 20, CHANCE_ONE},  // beyond 1: certain
      {std::numeric_limits<double>::quiet_NaN(), 16, CHANCE_ONE},
  };
  for (const Case& c : cases) EXPECT_EQ(rebuilt_wrong_chance(c.miss, c.candidates), c.chance) << c.miss;
}

TEST(DamagedCopies, ACaptureThatCannotBeOpenedIsNamed) {
  const std::vector<Block> file = file_of(2, 7);
  const Row row{"", {pass(SCRAMBLED, 0x00001, {{0, HIT_A}}), pass(SCRAMBLED, 0x1F0F0, {{0, HIT_B}})}, true, {}, 2};
  const std::vector<std::string> names{"p0", "gone"};
  const Outcome out = rebuild(row, file, &names);
  EXPECT_EQ(out.status, DamagedStatus::read_failed);
  EXPECT_EQ(out.failed, 1u);
}

TEST(DamagedCopies, EachCaptureIsReadOnceWhenItsCopiesComeInOrder) {
  // Sixteen blocks a copy a batch: still one opening a capture.
  const std::vector<Block> file = file_of(16, 5);
  std::map<std::size_t, std::vector<unsigned>> a, b;
  for (std::size_t k = 0; k < file.size(); ++k) a[k] = HIT_A, b[k] = HIT_B;
  const Row row{"", {pass(SCRAMBLED, 0x00001, a), pass(SCRAMBLED, 0x1F0F0, b)}, true, {}, 2,
                LineForm::msb_first, 16, 2 * COMBINE_SPAN_BYTES};
  const Outcome out = rebuild(row, file);
  EXPECT_EQ(out.rebuilt.size(), 16u);
  EXPECT_EQ(out.opens, 2u);
}

}  // namespace
}  // namespace braxel::check
