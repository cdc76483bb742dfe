#include "check/combine.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "frame/block_crc.h"

namespace braxel {
namespace {

constexpr std::size_t SPAN = COMBINE_SPAN_BITS;
constexpr std::size_t LEAD = COMBINE_LEAD_BITS;
// The frame bit at MSB-first place P (block bits, then the CRC field's 16)
// weighs x^(LAST - P) in the check polynomial.
constexpr unsigned LAST = static_cast<unsigned>(COMBINE_BODY_BITS - 1);
// How much tighter than the bound a search from three or more copies is held.
constexpr double MAJORITY_MARGIN = 16;

// --- Residues modulo the CRC polynomial ------------------------------------------

constexpr std::uint16_t times_x(std::uint16_t r) noexcept {
  const bool top = (r & 0x8000u) != 0;
  r = static_cast<std::uint16_t>(r << 1);
  return top ? static_cast<std::uint16_t>(r ^ CRC_POLY) : r;
}

constexpr std::uint16_t mul_mod(std::uint16_t a, std::uint16_t b) noexcept {
  std::uint16_t r = 0;
  for (int bit = 15; bit >= 0; --bit) {
    r = times_x(r);
    if ((b >> bit) & 1u) r = static_cast<std::uint16_t>(r ^ a);
  }
  return r;
}

// x^k modulo the CRC polynomial.
constexpr std::uint16_t x_pow(unsigned k) noexcept {
  std::uint16_t result = 1, base = 2;
  for (; k != 0; k >>= 1) {
    if (k & 1u) result = mul_mod(result, base);
    base = mul_mod(base, base);
  }
  return result;
}
static_assert(x_pow(16) == CRC_POLY);

// --- Line bits -------------------------------------------------------------------

inline unsigned hard_bit(const std::uint8_t* bits, std::size_t i) noexcept {
  return (bits[i >> 3] >> (7 - (i & 7))) & 1u;
}

inline void flip_bit(std::uint8_t* bits, std::size_t i) noexcept {
  bits[i >> 3] = static_cast<std::uint8_t>(bits[i >> 3] ^ (0x80u >> (i & 7)));
}

inline float copy_value(const LineCopy& c, std::size_t i) noexcept {
  return c.soft ? c.soft[i] : (hard_bit(c.hard, i) ? 1.0f : -1.0f);
}

// The first line bit that reaches a decoded bit of the block or CRC field.
std::size_t first_reaching(const CopyCoding& coding) noexcept {
  return LEAD - (coding.descramble ? 17u : 0u) - (coding.nrzi ? 1u : 0u);
}

// Frame bit p of the decoded stream, as an MSB-first place.
inline unsigned msb_place(unsigned p, BitOrder order) noexcept {
  return order == BitOrder::msb_first ? p : (p & ~7u) | (7u - (p & 7u));
}

// What flipping line bit i does to the check (CRC over the block XOR the CRC
// field) and to the CRC field alone.
struct Syndrome {
  std::uint16_t check = 0;
  std::uint16_t field = 0;
};

Syndrome line_bit_syndrome(std::size_t i, const CopyCoding& coding) noexcept {
  // The decoded positions the flip reaches: the descrambler's taps, then each
  // of those and the one after it through NRZI.
  std::size_t scrambled[3];
  std::size_t taps = 0;
  scrambled[taps++] = i;
  if (coding.descramble) {
    scrambled[taps++] = i + 12;
    scrambled[taps++] = i + 17;
  }
  Syndrome s;
  auto hit = [&](std::size_t pos) {
    if (pos < LEAD || pos >= SPAN) return;
    const unsigned place = msb_place(static_cast<unsigned>(pos - LEAD), coding.order);
    s.check = static_cast<std::uint16_t>(s.check ^ x_pow(LAST - place));
    if (place >= 8 * BLOCK_LEN) s.field = static_cast<std::uint16_t>(s.field ^ (1u << (LAST - place)));
  };
  for (std::size_t k = 0; k < taps; ++k) {
    hit(scrambled[k]);
    if (coding.nrzi) hit(scrambled[k] + 1);
  }
  return s;
}

// --- Lining copies up ------------------------------------------------------------
// Two passes of one frame carry the same bits after the line decoders, but
// the scrambler's register, and NRZI's level, stand where the rest of each
// pass left them.  Their line bits then differ by a sequence z of the
// descrambler's own recurrence, z[n] = c ^ z[n-12] ^ z[n-17], set by z's
// first 17 bits (the registers' difference), with c = 1 where the NRZI
// levels differ too; without the scrambler z is all c (NRZI) or nothing
// (plain).  Taking z off a copy puts it on the reference's line bits, its
// line errors where they were.

struct Offset {
  std::uint32_t head = 0;  // z[0..16], bit k = z[k]
  unsigned c = 0;
};

// z a byte at a time (bits 8j .. 8j+7, the first in the most significant
// bit): past its first 17 bits each of z's bits is 12 or 17 bits after the
// ones it is made of, so eight come from the history at once.
class OffsetStream {
 public:
  void start(const Offset& o, const CopyCoding& coding) noexcept {
    history_ = 0;
    byte_ = 0;
    head_ = o.head;
    c_ = o.c;
    recur_ = coding.descramble;
  }
  std::uint8_t next() noexcept {
    std::uint32_t out = 0;
    if (!recur_) {
      out = c_ ? 0xFFu : 0u;
    } else if (byte_ < 3) {
      for (unsigned k = 0; k < 8; ++k) {
        const std::size_t n = 8 * byte_ + k;
        const std::uint32_t z = n < 17 ? (head_ >> n) & 1u : (c_ ^ (history_ >> 11) ^ (history_ >> 16)) & 1u;
        history_ = (history_ << 1) | z;  // bit k: z k + 1 bits back
        out |= z << (7 - k);
      }
    } else {
      out = ((history_ >> 4) ^ (history_ >> 9) ^ (c_ ? 0xFFu : 0u)) & 0xFFu;
      history_ = (history_ << 8) | out;
    }
    ++byte_;
    return static_cast<std::uint8_t>(out);
  }

 private:
  std::uint32_t history_ = 0, head_ = 0;
  unsigned c_ = 0;
  std::size_t byte_ = 0;
  bool recur_ = false;
};

inline void put_bit(std::uint8_t* bits, std::size_t i, unsigned v) noexcept {
  const auto mask = static_cast<std::uint8_t>(0x80u >> (i & 7));
  bits[i >> 3] = static_cast<std::uint8_t>(v ? bits[i >> 3] | mask : bits[i >> 3] & ~mask);
}

// The bits of byte j that are in the span and at or after `from`.
inline unsigned span_mask(std::size_t j, std::size_t from) noexcept {
  unsigned mask = 0xFFu;
  if (8 * j < from) mask = 8 * (j + 1) <= from ? 0u : 0xFFu >> (from - 8 * j);
  if (8 * (j + 1) > SPAN) mask &= 0xFFu << (8 * (j + 1) - SPAN);
  return mask & 0xFFu;
}

// A copy's hard bits 8j .. 8j+7 (zeros past the span).
inline unsigned copy_byte(const LineCopy& c, std::size_t j) noexcept {
  if (!c.soft) return c.hard[j] & span_mask(j, 0);
  unsigned out = 0;
  for (std::size_t i = 8 * j; i < 8 * j + 8 && i < SPAN; ++i) out |= (c.soft[i] > 0.0f ? 1u : 0u) << (7 - (i & 7));
  return out;
}

// Finds the z that puts `copy` on `ref`'s line bits, where one does: within
// an eighth of the bits that reach the block.  z is read off 17 bits of the
// copies' difference at a few places (one of them clear of line errors) and
// run out both ways; the first that fits is taken.
bool line_up(const LineCopy& ref, const LineCopy& copy, const CopyCoding& coding, std::size_t from,
             std::uint8_t (&scratch)[2][COMBINE_SPAN_BYTES], Offset& found) noexcept {
  std::uint8_t* diff = scratch[0];
  std::uint8_t* z = scratch[1];
  std::size_t ones = 0;
  for (std::size_t j = 0; j < COMBINE_SPAN_BYTES; ++j) {
    diff[j] = static_cast<std::uint8_t>(copy_byte(ref, j) ^ copy_byte(copy, j));
    ones += static_cast<std::size_t>(std::popcount(diff[j] & span_mask(j, from)));
  }
  const std::size_t reach = SPAN - from;
  const std::size_t limit = reach / 8;
  if (!coding.descramble) {
    // Nothing to line up but NRZI's level.
    const unsigned c = coding.nrzi && ones > reach - ones ? 1u : 0u;
    found = Offset{0, c};
    return (c ? reach - ones : ones) <= limit;
  }
  const unsigned constants = coding.nrzi ? 2 : 1;
  constexpr std::size_t WINDOWS[] = {0, 1030, 2060, 3090, SPAN - 17};
  for (const std::size_t m : WINDOWS)
    for (unsigned c = 0; c < constants; ++c) {
      // z's first 17 bits, run back from the window.
      for (std::size_t i = m; i < m + 17; ++i) put_bit(z, i, hard_bit(diff, i));
      for (std::size_t i = m; i-- > 0;) put_bit(z, i, c ^ hard_bit(z, i + 17) ^ hard_bit(z, i + 5));
      Offset trial{0, c};
      for (unsigned k = 0; k < 17; ++k) trial.head |= std::uint32_t{hard_bit(z, k)} << k;
      OffsetStream stream;
      stream.start(trial, coding);
      std::size_t misfit = 0;
      for (std::size_t j = 0; j < COMBINE_SPAN_BYTES && misfit <= limit; ++j)
        misfit += static_cast<std::size_t>(std::popcount((diff[j] ^ stream.next()) & span_mask(j, from)));
      if (misfit > limit) continue;
      found = trial;
      return true;
    }
  return false;
}

// A disagreeing bit kept for the search.
struct Suspect {
  std::uint16_t index;
  float reliability;  // |sum of the copies' soft values|
  double miss;        // chance that the decision is wrong at this bit
};

// Whether a ranks before b: least reliable first, then most likely wrong.
inline bool before(const Suspect& a, const Suspect& b) noexcept {
  return a.reliability < b.reliability || (a.reliability == b.reliability && a.miss > b.miss);
}

}  // namespace

const char* combine_outcome_name(CombineOutcome outcome) noexcept {
  switch (outcome) {
    case CombineOutcome::rebuilt: return "rebuilt";
    case CombineOutcome::no_candidate: return "no candidate";
    case CombineOutcome::ambiguous: return "ambiguous";
    case CombineOutcome::out_of_bounds: return "out of bounds";
    case CombineOutcome::too_few_copies: break;
  }
  return "too few copies";
}

void decode_line_span(const std::uint8_t* line_bits, const CopyCoding& coding, std::uint8_t* block,
                      std::uint16_t& crc_field) noexcept {
  std::uint8_t field[CRC_LEN] = {};
  std::memset(block, 0, BLOCK_LEN);
  const unsigned invert = coding.polarity == Polarity::inverted ? 1u : 0u;
  std::uint32_t history = 0;  // bit k: the line bit k + 1 back
  unsigned level_prev = 0;
  for (std::size_t i = 0; i < SPAN; ++i) {
    const unsigned line = hard_bit(line_bits, i);
    unsigned bit = line;
    if (coding.descramble) bit ^= ((history >> 11) ^ (history >> 16)) & 1u;
    history = ((history << 1) | line) & 0x1FFFFu;
    if (coding.nrzi) {
      const unsigned level = bit;
      bit = (level ^ level_prev ^ 1u) & 1u;
      level_prev = level;
    }
    if (i < LEAD) continue;
    const auto p = static_cast<unsigned>(i - LEAD);
    const unsigned shift = coding.order == BitOrder::msb_first ? 7 - (p & 7) : (p & 7);
    std::uint8_t* byte = p < 8 * BLOCK_LEN ? &block[p >> 3] : &field[(p >> 3) - BLOCK_LEN];
    *byte = static_cast<std::uint8_t>(*byte | ((bit ^ invert) << shift));
  }
  crc_field = static_cast<std::uint16_t>((field[0] << 8) | field[1]);
}

bool crc_field_only_hit(const std::uint8_t* block, std::uint16_t expected_crc) noexcept {
  return block_crc_update(CRC_INIT, block, BLOCK_LEN) == expected_crc;
}

void combine_copies(const CombineInput& in, CombineResult& out) noexcept {
  out = CombineResult{};
  const std::size_t given = in.count < COMBINE_MAX_COPIES ? in.count : COMBINE_MAX_COPIES;
  std::uint32_t present = 0;
  for (std::size_t c = 0; c < given; ++c)
    if (in.copies[c].hard || in.copies[c].soft) present |= 1u << c;
  if (std::popcount(present) < 2) {
    out.copies_used = present;
    return;  // too_few_copies
  }
  const std::size_t from = first_reaching(in.coding);
  const double reaching = static_cast<double>(SPAN - from);

  // --- The copies on one line ------------------------------------------------------
  // Each copy is taken to the line bits of one reference copy: the first
  // that lines up with more than half of the copies, else the one that lines
  // up with the most.  Copies that do not line up with it are another
  // block, or noise, and are set aside.
  Offset offsets[COMBINE_MAX_COPIES] = {};
  {
    std::uint8_t scratch[2][COMBINE_SPAN_BYTES];
    Offset trial[COMBINE_MAX_COPIES] = {};
    int best = 0;
    for (std::size_t ref = 0; ref < given; ++ref) {
      if (!((present >> ref) & 1u)) continue;
      std::uint32_t lined = 1u << ref;
      trial[ref] = Offset{};
      for (std::size_t c = 0; c < given; ++c)
        if (c != ref && ((present >> c) & 1u) &&
            line_up(in.copies[ref], in.copies[c], in.coding, from, scratch, trial[c]))
          lined |= 1u << c;
      if (std::popcount(lined) > best) {
        best = std::popcount(lined);
        out.copies_used = lined;
        std::memcpy(offsets, trial, sizeof offsets);
      }
      if (2 * best > std::popcount(present)) break;
    }
  }
  const int used = std::popcount(out.copies_used);
  if (used < 2) return;  // too_few_copies
  const std::size_t first = static_cast<std::size_t>(std::countr_zero(out.copies_used));

  // --- The decision, and each copy's disagreements with it ---------------------
  // The sum of the soft values (a vote of hard bits); a tie goes to the
  // first copy.
  std::uint8_t decision[COMBINE_SPAN_BYTES] = {};
  unsigned errors[COMBINE_MAX_COPIES] = {};
  unsigned disagreeing = 0;
  OffsetStream z[COMBINE_MAX_COPIES];
  std::uint8_t aligned[COMBINE_MAX_COPIES], offset[COMBINE_MAX_COPIES];
  // Byte j of every copy, on the reference's line bits; true when they all agree.
  auto line_bytes = [&](std::size_t j) {
    bool same = true;
    for (std::size_t c = first; c < given; ++c)
      if ((out.copies_used >> c) & 1u) {
        offset[c] = z[c].next();
        aligned[c] = static_cast<std::uint8_t>((copy_byte(in.copies[c], j) ^ offset[c]) & span_mask(j, 0));
        same = same && aligned[c] == aligned[first];
      }
    return same;
  };
  // Bit i of each copy (bit c of `seen`) and the sum of their soft values.
  auto line_bit = [&](std::size_t i, float& sum, unsigned& ones) {
    std::uint32_t seen = 0;
    sum = 0;
    ones = 0;
    const unsigned shift = 7 - static_cast<unsigned>(i & 7);
    for (std::size_t c = first; c < given; ++c)
      if ((out.copies_used >> c) & 1u) {
        const unsigned b = (aligned[c] >> shift) & 1u;
        const float v = copy_value(in.copies[c], i);
        sum += (offset[c] >> shift) & 1u ? -v : v;
        ones += b;
        seen |= b << c;
      }
    return seen;
  };
  for (std::size_t c = first; c < given; ++c) z[c].start(offsets[c], in.coding);
  for (std::size_t j = 0; j < COMBINE_SPAN_BYTES; ++j) {
    if (line_bytes(j)) {
      decision[j] = aligned[first];
      continue;
    }
    for (std::size_t i = 8 * j; i < 8 * j + 8 && i < SPAN; ++i) {
      float sum;
      unsigned ones;
      const std::uint32_t seen = line_bit(i, sum, ones);
      const unsigned tie = (seen >> first) & 1u;
      const unsigned bit = sum > 0 ? 1u : sum < 0 ? 0u : tie;
      if (bit) flip_bit(decision, i);
      if (i < from) continue;
      if (ones != 0 && ones != static_cast<unsigned>(used)) ++disagreeing;
      for (std::size_t c = first; c < given; ++c)
        if ((out.copies_used >> c) & 1u) errors[c] += ((seen >> c) & 1u) ^ bit;
    }
  }
  out.disagreeing = disagreeing;

  // --- Each copy's line error rate, and each disagreeing bit's chance of being
  // decided wrong -------------------------------------------------------------
  // Two copies cannot say which of them erred at a disagreement: each is given
  // half.  Three or more: each its own disagreements with the decision.  At
  // least one error a copy, so that no copy is taken for perfect.
  double rate[COMBINE_MAX_COPIES] = {};
  double all_wrong = 1, all_right = 1;
  for (std::size_t c = 0; c < given; ++c)
    if ((out.copies_used >> c) & 1u) {
      const double count = used == 2 ? disagreeing / 2.0 : static_cast<double>(errors[c]);
      rate[c] = (count < 1 ? 1 : count) / reaching;
      all_wrong *= rate[c];
      all_right *= 1 - rate[c];
    }
  // Bits where all copies agree: wrong only if every copy erred there.
  const double agreed_miss = (reaching - disagreeing) * (all_wrong / (all_wrong + all_right));

  // The least reliable disagreeing bits, in order; what the rest could hide.
  Suspect suspects[COMBINE_MAX_SEARCH_BITS];
  unsigned kept = 0;
  double dropped_miss = 0;
  for (std::size_t c = first; c < given; ++c) z[c].start(offsets[c], in.coding);
  for (std::size_t j = 0; j < COMBINE_SPAN_BYTES && disagreeing != 0; ++j) {
    if (line_bytes(j)) continue;
    for (std::size_t i = 8 * j; i < 8 * j + 8 && i < SPAN; ++i) {
      float sum;
      unsigned ones;
      const std::uint32_t seen = line_bit(i, sum, ones);
      if (i < from || ones == 0 || ones == static_cast<unsigned>(used)) continue;
      // The votes' likelihood if the decision is right, and if it is wrong.
      const std::uint32_t agree = hard_bit(decision, i) ? seen : ~seen;
      double same = 1, other = 1;
      for (std::size_t c = first; c < given; ++c)
        if ((out.copies_used >> c) & 1u) {
          const bool a = (agree >> c) & 1u;
          same *= a ? 1 - rate[c] : rate[c];
          other *= a ? rate[c] : 1 - rate[c];
        }
      Suspect s{static_cast<std::uint16_t>(i), std::fabs(sum), other / (same + other)};
      if (kept == COMBINE_MAX_SEARCH_BITS) {
        if (!before(s, suspects[kept - 1])) {
          dropped_miss += s.miss;
          continue;
        }
        dropped_miss += suspects[--kept].miss;
      }
      unsigned at = kept++;
      for (; at > 0 && before(s, suspects[at - 1]); --at) suspects[at] = suspects[at - 1];
      suspects[at] = s;
    }
  }

  // --- The decision's own check ------------------------------------------------------
  std::uint16_t field = 0;
  decode_line_span(decision, in.coding, out.block.data(), field);
  std::uint16_t check = static_cast<std::uint16_t>(block_crc_update(CRC_INIT, out.block.data(), BLOCK_LEN) ^ field);
  auto passes = [&] { return check == 0 && (!in.has_expected_crc || field == in.expected_crc); };
  // Three or more copies: a decision that passes is taken as it stands, as
  // one frame that passes its check is (a wrong one once in 65,536 times,
  // and only where the decision is wrong, which three copies make rare).
  const bool majority = used >= 3;
  if (majority && passes()) {
    double miss = agreed_miss + dropped_miss;
    for (unsigned k = 0; k < kept; ++k) miss += suspects[k].miss;
    out.candidates = 1;
    out.miss_chance = std::fmin(1.0, miss);
    out.crc = field;
    out.outcome = CombineOutcome::rebuilt;
    return;
  }

  // --- The bound -------------------------------------------------------------------
  // A search tries N candidates and misses the true block with chance miss.
  // A wrong block is taken only if the true one is missed and one candidate
  // passes by chance (2^-16 each), so a search is allowed where
  //   two copies:     N miss <= 1, N = 2^t: every way of flipping the t
  //                   least reliable disagreeing bits (both copies'
  //                   choices at each);
  //   three or more:  miss(decision) + 16 N miss <= 1, the failed decision
  //                   left out, so that its own check and the search
  //                   together stay within 2^-16, the search well inside
  //                   (three copies leave room to spare); the candidates are the
  //                   flips of 1 to w of the t least reliable bits
  //                   (w <= 3), since each of them is wrong only where two
  //                   copies erred at one bit.
  // No search (N = 0) is always allowed.  Among the searches allowed, the
  // one most likely to end rebuilt: the chance that the true block is among
  // the candidates (given that the decision failed, where it was tried)
  // times the chance that no wrong candidate passes too.
  unsigned t_best = 0, w_best = 0;
  double miss_best = 1;
  {
    double suffix[COMBINE_MAX_SEARCH_BITS + 1];
    suffix[kept] = 0;
    for (unsigned k = kept; k > 0; --k) suffix[k - 1] = suffix[k] + suspects[k - 1].miss;
    const double outside = agreed_miss + dropped_miss;
    const double miss0 = std::fmin(1.0, outside + suffix[0]);
    double score_best = 0;
    // wrong[k]: chance that exactly k of the first t suspects are decided wrong.
    double wrong[4] = {1, 0, 0, 0};
    for (unsigned t = 1; t <= kept; ++t) {
      const double q = suspects[t - 1].miss;
      for (unsigned k = 3; k > 0; --k) wrong[k] = wrong[k] * (1 - q) + wrong[k - 1] * q;
      wrong[0] *= 1 - q;
      const unsigned w_max = majority ? (t < 3 ? t : 3) : t;
      for (unsigned w = majority ? 1 : t; w <= w_max; ++w) {
        double tried = 0, within = 0;
        if (majority) {
          double ways = 1;  // C(t, k)
          for (unsigned k = 1; k <= w; ++k) {
            ways = ways * (t - k + 1) / k;
            tried += ways;
          }
          for (unsigned k = 0; k <= w; ++k) within += wrong[k];
        } else {
          tried = std::ldexp(1.0, static_cast<int>(t));
          within = 1;
        }
        const double miss = std::fmin(1.0, outside + suffix[t] + (1 - within));
        const double risk = majority ? miss0 + MAJORITY_MARGIN * tried * miss : tried * miss;
        if (risk > 1) continue;
        const double found_chance = majority ? (miss0 > 0 ? 1 - miss / miss0 : 0) : 1 - miss;
        const double score = found_chance * std::exp(-tried / 65536.0);
        if (score > score_best) {
          score_best = score;
          t_best = t;
          w_best = w;
          miss_best = miss;
        }
      }
    }
  }
  out.searched = t_best;
  out.miss_chance = t_best ? miss_best : 1;

  // --- The search --------------------------------------------------------------------
  Syndrome flips[COMBINE_MAX_SEARCH_BITS];
  for (unsigned k = 0; k < t_best; ++k) flips[k] = line_bit_syndrome(suspects[k].index, in.coding);
  unsigned found = 0;
  std::uint32_t chosen = 0, tried = 0;
  auto consider = [&](std::uint32_t pattern, std::uint16_t c, std::uint16_t f) {
    ++tried;
    if (c == 0 && (!in.has_expected_crc || f == in.expected_crc) && found++ == 0) chosen = pattern;
  };
  if (!majority) {
    // Every pattern, one flip apart (Gray code), the decision first.
    consider(0, check, field);
    std::uint32_t pattern = 0;
    const std::uint32_t total = std::uint32_t{1} << t_best;
    for (std::uint32_t k = 1; k < total && found < 2; ++k) {
      const auto bit = static_cast<unsigned>(std::countr_zero(k));
      pattern ^= std::uint32_t{1} << bit;
      check = static_cast<std::uint16_t>(check ^ flips[bit].check);
      field = static_cast<std::uint16_t>(field ^ flips[bit].field);
      consider(pattern, check, field);
    }
  } else {
    // The flips of one, two and three suspects.
    for (unsigned x = 0; x < t_best && found < 2; ++x) {
      const auto cx = static_cast<std::uint16_t>(check ^ flips[x].check);
      const auto fx = static_cast<std::uint16_t>(field ^ flips[x].field);
      consider(1u << x, cx, fx);
      for (unsigned y = x + 1; w_best >= 2 && y < t_best && found < 2; ++y) {
        const auto cy = static_cast<std::uint16_t>(cx ^ flips[y].check);
        const auto fy = static_cast<std::uint16_t>(fx ^ flips[y].field);
        consider((1u << x) | (1u << y), cy, fy);
        for (unsigned v = y + 1; w_best >= 3 && v < t_best && found < 2; ++v)
          consider((1u << x) | (1u << y) | (1u << v), static_cast<std::uint16_t>(cy ^ flips[v].check),
                   static_cast<std::uint16_t>(fy ^ flips[v].field));
      }
    }
  }
  out.candidates = tried;

  if (found != 1) {
    out.block.fill(0);
    out.outcome = found > 1                 ? CombineOutcome::ambiguous
                  : t_best == disagreeing ? CombineOutcome::no_candidate
                                            : CombineOutcome::out_of_bounds;
    return;
  }
  for (unsigned k = 0; k < t_best; ++k)
    if ((chosen >> k) & 1u) flip_bit(decision, suspects[k].index);
  decode_line_span(decision, in.coding, out.block.data(), out.crc);
  out.bits_changed = static_cast<unsigned>(std::popcount(chosen));
  out.outcome = CombineOutcome::rebuilt;
}

}  // namespace braxel
