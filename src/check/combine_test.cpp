#include "check/combine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check/line_bits.h"
#include "frame/block_crc.h"

namespace braxel {
namespace {

using Block = std::array<std::uint8_t, BLOCK_LEN>;

// --- A line encoder of the test's own ----------------------------------------------
// The sender's side of each line coding, bit by bit: the frame's bits in
// their byte order, complemented for an inverted polarity, NRZI coded (a 0
// changes the level), then scrambled (out[n] = in[n] ^ out[n-12] ^ out[n-17])
// from a random register.  The receiver undoes these in the other order.

struct Coding {
  const char* name;
  LineCoding line;
};

const Coding CODINGS[] = {
    {"plain", {false, false, Polarity::normal, BitOrder::msb_first}},
    {"scrambled", {true, false, Polarity::normal, BitOrder::msb_first}},
    {"nrzi, inverted, lsb first", {false, true, Polarity::inverted, BitOrder::lsb_first}},
    {"scrambled, nrzi, lsb first", {true, true, Polarity::normal, BitOrder::lsb_first}},
    {"scrambled, inverted", {true, false, Polarity::inverted, BitOrder::msb_first}},
};

std::uint16_t crc_of(const Block& block) {
  std::uint16_t crc = CRC_INIT;
  for (const std::uint8_t b : block) crc = block_crc_step(crc, b);
  return crc;
}

// The span of line bits (one a byte) that carries `block` with `crc` in its
// CRC field, the scrambler started from `reg` and NRZI from `level`.
std::vector<std::uint8_t> encode(const Block& block, std::uint16_t crc, const LineCoding& c, std::uint32_t reg,
                                 unsigned level = 0) {
  std::vector<std::uint8_t> bytes(PREAMBLE_LEN, FRAME_FILL);
  bytes.insert(bytes.end(), FRAME_SYNC.begin(), FRAME_SYNC.end());
  bytes.insert(bytes.end(), block.begin(), block.end());
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  bytes.push_back(static_cast<std::uint8_t>(crc));
  std::vector<std::uint8_t> bits;
  for (const std::uint8_t byte : bytes)
    for (unsigned k = 0; k < 8; ++k) {
      const unsigned shift = c.order == BitOrder::msb_first ? 7 - k : k;
      bits.push_back(static_cast<std::uint8_t>(((byte >> shift) & 1u) ^ (c.polarity == Polarity::inverted)));
    }
  if (c.nrzi) {
    for (auto& b : bits) {
      if (b == 0) level ^= 1u;
      b = static_cast<std::uint8_t>(level);
    }
  }
  if (c.descramble)
    for (auto& b : bits) {
      b = static_cast<std::uint8_t>((b ^ (reg >> 11) ^ (reg >> 16)) & 1u);
      reg = ((reg << 1) | b) & 0x1FFFFu;
    }
  const std::size_t block_start = 8 * BLOCK_OFFSET;
  return {bits.begin() + static_cast<std::ptrdiff_t>(block_start - COMBINE_LEAD_BITS), bits.end()};
}

std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& bits) {
  std::vector<std::uint8_t> out(COMBINE_SPAN_BYTES, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (bits[i] << (7 - i % 8)));
  return out;
}

Block random_block(std::mt19937& rng) {
  Block b;
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Copies as the combiner takes them: packed hard bits or soft values.
struct Copies {
  std::vector<std::vector<std::uint8_t>> hard;
  std::vector<std::vector<float>> soft;
  std::vector<LineCopy> list;
  void add_hard(const std::vector<std::uint8_t>& bits) {
    hard.push_back(pack(bits));
    soft.emplace_back();
  }
  // Each bit +-1, or +-weak where `weak` marks it.
  void add_soft(const std::vector<std::uint8_t>& bits, const std::vector<std::uint8_t>& weak) {
    hard.emplace_back();
    std::vector<float> v(bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i) v[i] = (bits[i] ? 1.0f : -1.0f) * (weak[i] ? 0.2f : 1.0f);
    soft.push_back(std::move(v));
  }
  const LineCopy* data() {
    list.clear();
    for (std::size_t c = 0; c < hard.size(); ++c)
      list.push_back(hard[c].empty() ? LineCopy{nullptr, soft[c].data()} : LineCopy{hard[c].data(), nullptr});
    return list.data();
  }
};

CombineResult combine(Copies& copies, const LineCoding& coding, const std::uint16_t* expected = nullptr) {
  CombineInput in;
  in.copies = copies.data();
  in.count = copies.list.size();
  in.coding = coding;
  if (expected) {
    in.has_expected_crc = true;
    in.expected_crc = *expected;
  }
  CombineResult out;
  combine_copies(in, out);
  return out;
}

TEST(LineSpan, DecodesWhatTheTestEncoderSent) {
  std::mt19937 rng(7);
  for (const Coding& c : CODINGS) {
    const Block block = random_block(rng);
    const auto span = encode(block, crc_of(block), c.line, rng() & 0x1FFFFu);
    ASSERT_EQ(span.size(), COMBINE_SPAN_BITS);
    Block got{};
    std::uint16_t field = 0;
    decode_line_span(pack(span).data(), c.line, got.data(), field);
    EXPECT_EQ(got, block) << c.name;
    EXPECT_EQ(field, crc_of(block)) << c.name;
  }
}

// --- The table of combining cases ----------------------------------------------------

struct Case {
  const char* name;
  std::vector<unsigned> errors;  // random line errors of each copy of the block, all at different bits
  // Bits wrong in several copies: each entry names how many copies (the
  // first ones) share a wrong bit.
  std::vector<unsigned> shared;
  std::vector<bool> soft;      // copy k as soft values (hard if absent); its wrong bits weak
  std::size_t foreign = 0;     // copies of another block (one error each) put first
  bool same_foreign = false;   // all of them of one other block
  bool manifest = false;       // the true block's CRC given as expected
  CombineOutcome outcome;
  int changed = -1;             // bits_changed expected when rebuilt (-1: not checked)
  std::uint32_t used = 0;       // copies_used expected (0: all)
  bool manifest_other = false;  // the manifest lists another CRC for the place
};

const Case CASES[] = {
    {"two copies, a few disagreements", {3, 2}, {}, {}, 0, false, false, CombineOutcome::rebuilt, 3},
    {"two copies, one whole", {2, 0}, {}, {}, 0, false, false, CombineOutcome::rebuilt, 2},
    {"two copies, eight disagreements", {4, 4}, {}, {}, 0, false, false, CombineOutcome::rebuilt, 4},
    {"two copies, nine disagreements: beyond the bound", {5, 4}, {}, {}, 0, false, false,
     CombineOutcome::out_of_bounds},
    {"two copies, many disagreements", {9, 9}, {}, {}, 0, false, false, CombineOutcome::out_of_bounds},
    {"two copies, the same bit wrong in both", {2, 2}, {2}, {}, 0, false, false, CombineOutcome::no_candidate},
    {"three copies, majority right", {3, 3, 3}, {}, {}, 0, false, false, CombineOutcome::rebuilt, 0},
    {"three copies, majority wrong at one bit", {2, 2, 2}, {2}, {}, 0, false, false, CombineOutcome::rebuilt, 1},
    {"three copies, the same bit wrong in all", {2, 2, 2}, {3}, {}, 0, false, false,
     CombineOutcome::no_candidate},
    {"five copies, heavy damage", {9, 8, 10, 7, 9}, {3, 2, 2}, {}, 0, false, false, CombineOutcome::rebuilt, 1},
    {"five copies, the same bit wrong in all", {2, 2, 2, 2, 2}, {5}, {}, 0, false, false,
     CombineOutcome::no_candidate},
    {"five copies, the same bit wrong in all, too many disagreements to search", {5, 5, 5, 5, 5}, {5}, {}, 0,
     false, false, CombineOutcome::out_of_bounds},
    {"two soft copies, the sum right at every disagreement", {3, 2}, {}, {true, true}, 0, false, false,
     CombineOutcome::rebuilt, 0},
    {"a soft copy and a hard one", {2, 3}, {}, {true, false}, 0, false, false, CombineOutcome::rebuilt},
    {"three soft copies, the sum right where the majority is wrong", {2, 2, 2}, {2}, {true, true, true}, 0, false,
     false, CombineOutcome::rebuilt, 0},
    {"another block's copy among three", {2, 2}, {}, {}, 1, false, false, CombineOutcome::rebuilt, -1, 0b110},
    {"another block's copy beside one", {2}, {}, {}, 1, false, false, CombineOutcome::too_few_copies},
    {"two copies of another block outvote one, the manifest refutes them", {1}, {}, {}, 2, true, true,
     CombineOutcome::no_candidate, -1, 0b011},
    {"two copies with the manifest's CRC", {3, 2}, {}, {}, 0, false, true, CombineOutcome::rebuilt, 3},
    {"one copy", {3}, {}, {}, 0, false, false, CombineOutcome::too_few_copies},
    {"three copies whose passing decision the manifest refutes", {2, 2, 2}, {}, {}, 0, false, true,
     CombineOutcome::no_candidate, -1, 0, true},
};

// What a rebuilt block's chance rests on.  Two copies whose d
// disagreements were all searched: every one of the 2^d ways tried, and
// the true block missed only where both copies erred at one bit, about
// n r^2 with r = d / 2n over the n line bits that reach the block.  Three
// or more: one candidate where the decision passed as it stood, else a
// search held 16 times inside miss x N <= 1; never a miss of nothing.
// Three hard copies with d disagreements, one copy wrong at each: the
// decision is wrong at such a bit where the two that agree both erred,
// about r = (d / 3) / n each, so miss is about d r.
void expect_bound(const CombineResult& r, std::size_t copies, const LineCoding& coding, bool hard) {
  EXPECT_GT(r.miss_chance, 0.0);
  const double n = static_cast<double>(COMBINE_SPAN_BITS - COMBINE_LEAD_BITS) + (coding.descramble ? 17 : 0) +
                   (coding.nrzi ? 1 : 0);
  const double d = r.disagreeing;
  if (copies == 2 && r.searched == r.disagreeing) {
    const double rate = d / (2 * n);
    EXPECT_EQ(r.candidates, std::uint32_t{1} << r.disagreeing);
    if (r.disagreeing > 0) {
      EXPECT_NEAR(r.miss_chance, n * rate * rate, 0.05 * n * rate * rate);
    }
  } else if (copies >= 3 && r.bits_changed == 0) {
    EXPECT_EQ(r.candidates, 1u);
    if (copies == 3 && hard) {
      EXPECT_NEAR(r.miss_chance, d * d / 3 / n, 0.1 * d * d / 3 / n);
    }
  } else if (copies >= 3) {
    EXPECT_GE(r.candidates, r.bits_changed);
    EXPECT_LE(16 * r.candidates * r.miss_chance, 1.0);
  }
}

std::string describe(const Case& k, const Coding& c) { return std::string(k.name) + " (" + c.name + ")"; }

TEST(Combine, CasesInEveryLineCoding) {
  unsigned seed = 1;
  for (const Case& k : CASES)
    for (const Coding& c : CODINGS) {
      SCOPED_TRACE(describe(k, c));
      std::mt19937 rng(seed++);
      const Block block = random_block(rng);
      // Each copy from a pass of its own: the scrambler's register and
      // NRZI's level where that pass left them.
      std::vector<std::vector<std::uint8_t>> copies;
      for (std::size_t copy = 0; copy < k.errors.size(); ++copy)
        copies.push_back(encode(block, crc_of(block), c.line, rng() & 0x1FFFFu, rng() & 1u));
      const auto& sent = copies[0];
      // Distinct wrong bits, all of them reaching the block in every coding.
      std::vector<std::size_t> places(COMBINE_SPAN_BITS - COMBINE_LEAD_BITS);
      for (std::size_t i = 0; i < places.size(); ++i) places[i] = COMBINE_LEAD_BITS + i;
      std::shuffle(places.begin(), places.end(), rng);
      std::size_t next = 0;

      std::vector<std::vector<std::uint8_t>> weak(k.errors.size(), std::vector<std::uint8_t>(sent.size(), 0));
      auto spoil = [&](std::size_t copy, std::size_t at) {
        copies[copy][at] ^= 1u;
        weak[copy][at] = 1;
      };
      for (const unsigned n : k.shared) {
        const std::size_t at = places[next++];
        for (std::size_t copy = 0; copy < n; ++copy) spoil(copy, at);
      }
      for (std::size_t copy = 0; copy < k.errors.size(); ++copy)
        for (unsigned e = 0; e < k.errors[copy]; ++e) spoil(copy, places[next++]);

      Copies in;
      Block other = random_block(rng);
      for (std::size_t f = 0; f < k.foreign; ++f) {
        if (!k.same_foreign) other = random_block(rng);
        auto bits = encode(other, crc_of(other), c.line, rng() & 0x1FFFFu, rng() & 1u);
        bits[places[next++]] ^= 1u;
        in.add_hard(bits);
      }
      for (std::size_t copy = 0; copy < copies.size(); ++copy) {
        if (copy < k.soft.size() && k.soft[copy])
          in.add_soft(copies[copy], weak[copy]);
        else
          in.add_hard(copies[copy]);
      }
      const std::uint16_t expected = static_cast<std::uint16_t>(crc_of(block) ^ (k.manifest_other ? 0x0101 : 0));
      const CombineResult r = combine(in, c.line, k.manifest ? &expected : nullptr);

      EXPECT_EQ(combine_outcome_name(r.outcome), std::string(combine_outcome_name(k.outcome)))
          << r.disagreeing << " disagreeing, " << r.searched << " searched";
      if (k.outcome == CombineOutcome::rebuilt && r.outcome == CombineOutcome::rebuilt) {
        EXPECT_EQ(r.block, block);
        EXPECT_EQ(r.crc, crc_of(block));
        if (k.changed >= 0) {
          EXPECT_EQ(r.bits_changed, static_cast<unsigned>(k.changed));
        }
        expect_bound(r, k.errors.size() + k.foreign, c.line, k.soft.empty());
      }
      if (r.outcome != CombineOutcome::rebuilt) {
        EXPECT_EQ(r.block, Block{});
      }
      if (k.outcome != CombineOutcome::too_few_copies) {
        const std::uint32_t all = (std::uint32_t{1} << in.list.size()) - 1;
        EXPECT_EQ(r.copies_used, k.used ? k.used : all);
      }
    }
}

// Line errors among the lead bits reach the block through the descrambler
// and NRZI: they are found and searched like any other.
TEST(Combine, ErrorsBeforeTheBlockReachIt) {
  const LineCoding coding{true, true, Polarity::normal, BitOrder::msb_first};
  std::mt19937 rng(99);
  const Block block = random_block(rng);
  const auto sent = encode(block, crc_of(block), coding, 0x1ABCDu);
  for (const std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{17}}) {
    auto a = sent, b = sent;
    a[at] ^= 1u;
    a[at + 1000] ^= 1u;
    b[2000] ^= 1u;
    Copies in;
    in.add_hard(a);
    in.add_hard(b);
    const CombineResult r = combine(in, coding);
    ASSERT_EQ(r.outcome, CombineOutcome::rebuilt) << at;
    EXPECT_EQ(r.block, block) << at;
    EXPECT_EQ(r.disagreeing, 3u) << at;
  }
}

// One line error, wherever it lies among the line bits that reach the block
// (from the descrambler's and NRZI's reach back into the sync word to the
// CRC field's last bit), is the one disagreement of two copies and is
// mended: the copy that carries it comes first, so the decision takes its
// bit and only the search's flip of that bit passes.  Every place is tried,
// so an error near a word's edge or in the CRC field is found as any other.
TEST(Combine, OneDisagreementIsMendedWhereverItLies) {
  std::mt19937 rng(5);
  for (const Coding& c : CODINGS) {
    const Block block = random_block(rng);
    const auto sent = encode(block, crc_of(block), c.line, rng() & 0x1FFFFu);
    const std::size_t reaching = COMBINE_LEAD_BITS - (c.line.descramble ? 17u : 0u) - (c.line.nrzi ? 1u : 0u);
    unsigned wrong = 0;
    for (std::size_t at = reaching; at < COMBINE_SPAN_BITS; ++at) {
      auto damaged = sent;
      damaged[at] ^= 1u;
      Copies in;
      in.add_hard(damaged);
      in.add_hard(sent);
      const CombineResult r = combine(in, c.line);
      const bool mended = r.outcome == CombineOutcome::rebuilt && r.block == block && r.crc == crc_of(block) &&
                          r.bits_changed == 1 && r.disagreeing == 1;
      if (!mended && ++wrong <= 3) ADD_FAILURE() << c.name << ": line bit " << at << ", " << combine_outcome_name(r.outcome);
    }
    EXPECT_EQ(wrong, 0u) << c.name;
  }
}

// Flips at line places p, p+4, p+11, p+16 follow the CRC polynomial's taps
// (x^16 + x^12 + x^5 + 1), so their check is unchanged in every coding:
// the descrambler and NRZI multiply the pattern by polynomials of their own,
// and the product stays a multiple of the CRC's.
std::array<std::size_t, 4> polynomial_pattern(std::size_t p) { return {p, p + 4, p + 11, p + 16}; }

// Two candidates pass when the copies split such a pattern between them: the
// true block and the true block with the whole pattern flipped.  Neither is
// taken.
TEST(Combine, TwoPassingCandidatesAreAmbiguous) {
  for (const Coding& c : CODINGS) {
    if (c.line.order != BitOrder::msb_first) continue;  // the pattern is in MSB-first places
    SCOPED_TRACE(c.name);
    std::mt19937 rng(5);
    const Block block = random_block(rng);
    const auto sent = encode(block, crc_of(block), c.line, rng() & 0x1FFFFu);
    const auto pat = polynomial_pattern(1000);
    auto a = sent, b = sent;
    a[pat[0]] ^= 1u;
    a[pat[1]] ^= 1u;
    b[pat[2]] ^= 1u;
    b[pat[3]] ^= 1u;
    Copies in;
    in.add_hard(a);
    in.add_hard(b);
    const CombineResult r = combine(in, c.line);
    EXPECT_EQ(r.outcome, CombineOutcome::ambiguous);
    EXPECT_EQ(r.block, Block{});
  }
}

// The bound at work: both copies wrong at one bit, the true block missing
// from the search, and a wrong block (the true one with the polynomial's
// pattern flipped) among the candidates.  With few disagreements the bound
// accepts that risk (it is rare); with many it must not search, for a wrong
// candidate would pass.
TEST(Combine, TheBoundKeepsAWrongBlockOut) {
  const LineCoding coding{true, false, Polarity::normal, BitOrder::msb_first};
  std::mt19937 rng(11);
  const Block block = random_block(rng);
  const auto sent = encode(block, crc_of(block), coding, 0x0F0F0u);
  const auto pat = polynomial_pattern(2000);
  auto a = sent, b = sent;
  for (auto* copy : {&a, &b}) (*copy)[pat[0]] ^= 1u;  // the same bit wrong in both
  a[pat[1]] ^= 1u;
  b[pat[2]] ^= 1u;
  b[pat[3]] ^= 1u;
  for (const std::size_t at : {100, 400, 700, 900, 1300})
    a[at] ^= 1u;
  for (const std::size_t at : {2500, 2800, 3100, 3300, 3900})
    b[at] ^= 1u;
  Copies in;
  in.add_hard(a);
  in.add_hard(b);
  const CombineResult r = combine(in, coding);
  EXPECT_EQ(r.disagreeing, 13u);
  EXPECT_EQ(r.outcome, CombineOutcome::out_of_bounds);
  EXPECT_LT(r.searched, 13u);
  EXPECT_EQ(r.block, Block{});
}

// --- One decision from all of a place's copies -----------------------------------------
// The good copy that passed its check by chance is the true block with the
// polynomial's pattern flipped: it passes as the true block does.

struct DecideRow {
  const char* name;
  unsigned wrong_good;            // good copies of the chance-passed block, put first
  unsigned true_good;             // good copies of the true block
  std::vector<unsigned> damaged;  // damaged copies: their line errors
  DecideOutcome outcome;
  bool true_block;                // the block taken is the true one (else the chance-passed one)
  int good_copy;                  // the good copy named as carrying it (-1: combining's alone)
  double wrong_at_most;           // the stated chance
  double wrong_at_least;
  bool field_hit = false;  // the true good copies came through with only their CRC field hit: the manifest's CRC mends them
};

const DecideRow DECIDE_ROWS[] = {
    {"a good copy the damaged copies refute", 1, 0, {3, 3}, DecideOutcome::decided, true, -1, 1e-6, 0},
    {"two good copies that differ, a damaged copy says which", 1, 1, {3}, DecideOutcome::decided, true, 1, 1e-6,
     0},
    {"two good copies that differ and nothing else", 1, 1, {}, DecideOutcome::conflict, false, 0, 1, 0.5},
    {"a good copy against two that agree", 1, 2, {}, DecideOutcome::decided, true, 1, 1e-6, 0},
    {"a lone good frame and a damaged copy that agrees", 0, 1, {3}, DecideOutcome::decided, true, 0, 1e-6, 0},
    {"a lone good frame with no other evidence", 0, 1, {}, DecideOutcome::undecided, false, -1, 1, 1},
    {"damaged copies alone", 0, 0, {3, 3, 3}, DecideOutcome::decided, true, -1, 1e-6, 0},
    {"a copy mended by the manifest, and a damaged copy that agrees", 0, 1, {3}, DecideOutcome::decided, true, 0,
     1e-6, 0, true},
};

TEST(Decide, WeighsEveryCopyOfThePlace) {
  const LineCoding coding{true, false, Polarity::normal, BitOrder::msb_first};
  unsigned seed = 40;
  for (const DecideRow& row : DECIDE_ROWS) {
    SCOPED_TRACE(row.name);
    std::mt19937 rng(seed++);
    const Block block = random_block(rng);
    Copies copies;
    std::uint32_t good = 0;
    auto pass = [&] { return encode(block, crc_of(block), coding, rng() & 0x1FFFFu); };
    for (unsigned k = 0; k < row.wrong_good; ++k) {
      auto bits = pass();
      for (const std::size_t at : polynomial_pattern(1000)) bits[at] ^= 1u;
      good |= 1u << copies.hard.size();
      copies.add_hard(bits);
    }
    for (unsigned k = 0; k < row.true_good; ++k) {
      good |= 1u << copies.hard.size();
      auto bits = pass();
      if (row.field_hit) bits[COMBINE_SPAN_BITS - 15] ^= 1u;
      copies.add_hard(bits);
    }
    for (const unsigned errors : row.damaged) {
      auto bits = pass();
      for (unsigned e = 0; e < errors; ++e) bits[COMBINE_LEAD_BITS + rng() % 4000] ^= 1u;
      copies.add_hard(bits);
    }
    // The line's rate around every copy, as the fill measured it: 1e-3.
    const std::vector<std::uint64_t> rates(copies.hard.size(), static_cast<std::uint64_t>(1e-3 * 0x1p64));
    DecideInput in;
    in.combine.copies = copies.data();
    in.combine.count = copies.list.size();
    in.combine.coding = coding;
    in.good = good;
    in.rates = rates.data();
    in.combine.has_expected_crc = row.field_hit;
    in.combine.expected_crc = crc_of(block);
    DecideResult r;
    decide_block(in, r);
    ASSERT_EQ(static_cast<int>(r.outcome), static_cast<int>(row.outcome));
    if (row.outcome == DecideOutcome::undecided) continue;
    Block chance_passed{};
    std::uint16_t field = 0;
    decode_line_span(copies.hard[0].data(), coding, chance_passed.data(), field);
    EXPECT_EQ(r.block, row.true_block ? block : chance_passed);
    EXPECT_EQ(r.crc, crc_of(block));
    EXPECT_EQ(r.good_copy, row.good_copy);
    EXPECT_LE(r.wrong, row.wrong_at_most);
    EXPECT_GE(r.wrong, row.wrong_at_least);
    EXPECT_GT(r.wrong, 0.0);
  }
}

// Three soft recordings, one with a receiver's clicks (stretches of large
// values of the wrong sign), each put on its scale and clipped as a capture
// is read again: three give at least what the best two of them give (the
// two clean ones, nearly always; the three only where the one with the
// clicks is left out when all three find nothing).
TEST(Combine, MoreRecordingsAreNeverWorse) {
  const LineCoding coding{true, false, Polarity::normal, BitOrder::msb_first};
  std::mt19937 rng(61);
  std::normal_distribution<float> noise(0.0f, 0.32f);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const Block block = random_block(rng);
    std::vector<std::vector<float>> gathered;
    for (int copy = 0; copy < 3; ++copy) {
      const auto bits = encode(block, crc_of(block), coding, rng() & 0x1FFFFu);
      std::vector<float> values(bits.size());
      for (std::size_t i = 0; i < bits.size(); ++i) values[i] = (bits[i] ? 1.0f : -1.0f) + noise(rng);
      if (copy == 2)
        for (int click = 0; click < 3; ++click) {
          const std::size_t at = COMBINE_LEAD_BITS + rng() % 4000;
          for (std::size_t i = at; i < at + 6; ++i) values[i] = bits[i] ? -12.0f : 12.0f;
        }
      std::vector<std::uint8_t> bytes(4 * values.size());
      std::memcpy(bytes.data(), values.data(), bytes.size());
      SoftSlicer slicer(LineForm::soft_f32);
      std::vector<std::uint8_t> hard(values.size() + 1);
      slicer.slice(bytes.data(), bytes.size(), hard.data());
      std::vector<LineValue> line(values.size());
      LineSpan span{0, static_cast<std::uint32_t>(values.size()), line.data()};
      SpanGatherer gather(LineForm::soft_f32, slicer.typical_size(), &span, 1);
      gather.feed(bytes.data(), bytes.size());
      gathered.emplace_back(line.begin(), line.end());
    }
    auto rebuilt = [&](std::vector<int> which) {
      std::vector<LineCopy> list;
      for (const int c : which) list.push_back(LineCopy{nullptr, gathered[static_cast<std::size_t>(c)].data()});
      CombineInput in;
      in.copies = list.data();
      in.count = list.size();
      in.coding = coding;
      CombineResult r;
      combine_copies(in, r);
      EXPECT_TRUE(r.outcome != CombineOutcome::rebuilt || r.block == block);
      return r.outcome == CombineOutcome::rebuilt;
    };
    const bool pair = rebuilt({0, 1}) || rebuilt({0, 2}) || rebuilt({1, 2});
    if (pair) {
      EXPECT_TRUE(rebuilt({0, 1, 2}));
    }
  }
}

TEST(Combine, CopiesNotGivenAreNotCounted) {
  std::mt19937 rng(3);
  const Block block = random_block(rng);
  const LineCoding coding{};
  const auto sent = encode(block, crc_of(block), coding, 0);
  Copies in;
  in.add_hard(sent);
  const LineCopy list[] = {in.data()[0], LineCopy{}};
  CombineInput input;
  input.copies = list;
  input.count = 2;
  CombineResult r;
  combine_copies(input, r);
  EXPECT_EQ(r.outcome, CombineOutcome::too_few_copies);
  input.count = 0;
  combine_copies(input, r);
  EXPECT_EQ(r.outcome, CombineOutcome::too_few_copies);
  EXPECT_EQ(r.copies_used, 0u);
}

// A single copy: repaired only when its block's CRC is the manifest's.
TEST(CrcFieldOnlyHit, TakesTheBlockOnlyWhenItsCrcIsTheManifests) {
  std::mt19937 rng(21);
  Block block = random_block(rng);
  const std::uint16_t crc = crc_of(block);
  struct Row {
    const char* name;
    bool hit_block;
    std::uint16_t expected;
    bool taken;
  };
  const Row rows[] = {
      {"only the CRC field hit", false, crc, true},
      {"the block hit too", true, crc, false},
      {"another block's CRC expected", false, static_cast<std::uint16_t>(crc ^ 0x0100), false},
  };
  for (const Row& row : rows) {
    Block b = block;
    if (row.hit_block) b[100] ^= 0x10;
    EXPECT_EQ(crc_field_only_hit(b.data(), row.expected), row.taken) << row.name;
  }
}

}  // namespace
}  // namespace braxel
