#include "check/combine.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "check/confidence.h"
#include "frame/block_crc.h"
#include "frame/line_coding.h"

namespace braxel {
namespace {

constexpr std::size_t SPAN = COMBINE_SPAN_BITS;
constexpr std::size_t LEAD = COMBINE_LEAD_BITS;
// The frame bit at MSB-first place P (block bits, then the CRC field's 16)
// weighs x^(LAST - P) in the check polynomial.
constexpr unsigned LAST = static_cast<unsigned>(COMBINE_BODY_BITS - 1);
// How much tighter than the bound a search from three or more copies is held.
constexpr double MAJORITY_MARGIN = 16;

// --- Line bits, 64 at a time -----------------------------------------------------
// A span is held as 64-bit words, line bit i in word i / 64, the first of a
// word in its most significant bit, zeros past the span: every stage then
// compares, counts and decodes 64 line bits in a few instructions, and
// goes bit by bit only where copies disagree.

constexpr std::size_t WORDS = (SPAN + 63) / 64;  // 65
using Word = std::uint64_t;
using SpanWords = Word[WORDS];
constexpr Word LAST_WORD_MASK = ~Word{0} << (64 * WORDS - SPAN);

// Counted without a library call where the build has no population count
// instruction: every stage counts disagreements a word at a time.
inline unsigned ones(Word x) noexcept {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

inline unsigned word_bit(const Word* bits, std::size_t i) noexcept {
  return static_cast<unsigned>((bits[i >> 6] >> (63 - (i & 63))) & 1u);
}

inline Word bit_mask(std::size_t i) noexcept { return Word{1} << (63 - (i & 63)); }

// The place in its word of the earliest bit set in `bits` (not 0): bits are
// visited in line order.
inline std::size_t i_of(Word bits) noexcept { return static_cast<std::size_t>(std::countl_zero(bits)); }

inline void put_word_bit(Word* bits, std::size_t i, unsigned v) noexcept {
  bits[i >> 6] = v ? bits[i >> 6] | bit_mask(i) : bits[i >> 6] & ~bit_mask(i);
}

// Hard bits packed eight a byte (COMBINE_SPAN_BYTES of them) as words.
void load_packed(const std::uint8_t* bytes, Word* words) noexcept {
  for (std::size_t w = 0; w < WORDS; ++w) {
    Word v = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      const std::size_t j = 8 * w + b;
      v = (v << 8) | (j < COMBINE_SPAN_BYTES ? bytes[j] : 0u);
    }
    words[w] = v;
  }
  words[WORDS - 1] &= LAST_WORD_MASK;
}

// A copy's hard bits: its own, or the signs of its soft values (> 0 is 1).
void load_copy(const LineCopy& c, Word* words) noexcept {
  if (!c.soft) return load_packed(c.hard, words);
  for (std::size_t w = 0; w < WORDS; ++w) {
    Word v = 0;
    for (std::size_t i = 64 * w; i < 64 * w + 64; ++i) v = (v << 1) | (i < SPAN && c.soft[i] > 0.0f ? 1u : 0u);
    words[w] = v;
  }
}

// The bits from line bit `from` through the span's end.
void reach_mask(std::size_t from, Word* mask) noexcept {
  for (std::size_t w = 0; w < WORDS; ++w) {
    const std::size_t start = 64 * w;
    mask[w] = from <= start ? ~Word{0} : from >= start + 64 ? 0 : ~Word{0} >> (from - start);
  }
  mask[WORDS - 1] &= LAST_WORD_MASK;
}

// The first line bit that reaches a decoded bit of the block or CRC field.
std::size_t first_reaching(const LineCoding& coding) noexcept {
  return LEAD - coding.reach();
}

// Frame bit p of the decoded stream, as an MSB-first place.
inline unsigned msb_place(unsigned p, BitOrder order) noexcept {
  return order == BitOrder::msb_first ? p : (p & ~7u) | (7u - (p & 7u));
}

// Each byte's bits in the other order.
inline Word reverse_bytes_bits(Word x) noexcept {
  x = ((x >> 1) & 0x5555555555555555u) | ((x & 0x5555555555555555u) << 1);
  x = ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
  return ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((x & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

// The line decoders a word at a time: the descrambler's taps 12 and 17
// bits back and NRZI's one back reach into the word before.
void decode_words(const Word* line, const LineCoding& coding, std::uint8_t* block, std::uint16_t& crc_field) noexcept {
  Word frame[WORDS + 1];
  const Word invert = coding.polarity == Polarity::inverted ? ~Word{0} : 0;
  Word line_before = 0, level_before = 0;
  for (std::size_t w = 0; w < WORDS; ++w) {
    Word bits = line[w];
    if (coding.descramble) {
      bits = descramble_word(line[w], line_before);
      line_before = line[w];
    }
    if (coding.nrzi) {
      const Word level = bits;
      bits = nrzi_decode_word(level, level_before);
      level_before = level;
    }
    frame[w] = bits ^ invert;
  }
  frame[WORDS] = 0;
  // The frame's bits start LEAD line bits in.
  std::uint8_t field[8];
  for (std::size_t q = 0; q < WORDS; ++q) {
    Word v = (frame[q] << LEAD) | (frame[q + 1] >> (64 - LEAD));
    if (coding.order == BitOrder::lsb_first) v = reverse_bytes_bits(v);
    std::uint8_t* to = q < BLOCK_LEN / 8 ? block + 8 * q : field;
    for (unsigned b = 0; b < 8; ++b) to[b] = static_cast<std::uint8_t>(v >> (56 - 8 * b));
  }
  crc_field = static_cast<std::uint16_t>((field[0] << 8) | field[1]);
}

// --- Residues modulo the CRC polynomial ------------------------------------------

constexpr std::uint16_t times_x(std::uint16_t r) noexcept {
  const bool top = (r & 0x8000u) != 0;
  r = static_cast<std::uint16_t>(r << 1);
  return top ? static_cast<std::uint16_t>(r ^ CRC_POLY) : r;
}

// x^k modulo the CRC polynomial, for every k a frame bit can weigh.
struct Powers {
  std::uint16_t of[COMBINE_BODY_BITS];
  constexpr Powers() : of() {
    std::uint16_t r = 1;
    for (std::size_t k = 0; k < COMBINE_BODY_BITS; ++k, r = times_x(r)) of[k] = r;
  }
};
constexpr Powers X_POW;
static_assert(X_POW.of[16] == CRC_POLY);

// What flipping line bit i does to the check (CRC over the block XOR the CRC
// field) and to the CRC field alone.
struct Syndrome {
  std::uint16_t check = 0;
  std::uint16_t field = 0;
};

Syndrome line_bit_syndrome(std::size_t i, const LineCoding& coding) noexcept {
  // The decoded positions the flip reaches: the descrambler's taps, then each
  // of those and the one after it through NRZI.
  std::size_t scrambled[3];
  std::size_t taps = 0;
  scrambled[taps++] = i;
  if (coding.descramble) {
    scrambled[taps++] = i + SCRAMBLER_SHORT_TAP;
    scrambled[taps++] = i + SCRAMBLER_LONG_TAP;
  }
  Syndrome s;
  auto hit = [&](std::size_t pos) {
    if (pos < LEAD || pos >= SPAN) return;
    const unsigned place = msb_place(static_cast<unsigned>(pos - LEAD), coding.order);
    s.check = static_cast<std::uint16_t>(s.check ^ X_POW.of[LAST - place]);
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

// z as words.  The recurrence squared three times, (1 + x^12 + x^17)^8 =
// 1 + x^96 + x^136, gives z[n] = c ^ z[n-96] ^ z[n-136]: past its first
// three words, each word of z is two earlier stretches of it.
static_assert(SCRAMBLER_SHORT_TAP == 12 && SCRAMBLER_LONG_TAP == 17,
              "offset_words' word steps are the taps 8 x 12 = 96 and 8 x 17 = 136 bits back");
void offset_words(const Offset& o, const LineCoding& coding, Word* z) noexcept {
  const Word fill = o.c ? ~Word{0} : 0;
  if (!coding.descramble) {
    for (std::size_t w = 0; w < WORDS; ++w) z[w] = fill;
    z[WORDS - 1] &= LAST_WORD_MASK;
    return;
  }
  // The first three words 12 bits at a time, each 12 and 17 bits after the
  // ones it is made of: `history` bit k is z k + 1 bits back.
  constexpr unsigned STEP = SCRAMBLER_SHORT_TAP;
  std::uint32_t history = 0;
  for (unsigned k = 0; k < SCRAMBLER_LONG_TAP; ++k) history = scrambler_shift(history, (o.head >> k) & 1u);
  Word head[4] = {Word{history} << (64 - SCRAMBLER_LONG_TAP), 0, 0, 0};  // z from bit 0, the first in the top bit
  const std::uint32_t constant = o.c ? (1u << STEP) - 1 : 0u;
  for (std::size_t n = SCRAMBLER_LONG_TAP; n < 3 * 64; n += STEP) {
    const std::uint32_t next = scrambler_taps(history, STEP) ^ constant;
    history = scrambler_shift(history, next, STEP);
    // Bits n .. n + STEP - 1 of z.
    const std::size_t w = n >> 6, at = n & 63;
    if (at <= 64 - STEP) {
      head[w] |= Word{next} << (64 - STEP - at);
    } else {
      head[w] |= Word{next} >> (at - (64 - STEP));
      head[w + 1] |= Word{next} << (128 - STEP - at);
    }
  }
  z[0] = head[0];
  z[1] = head[1];
  z[2] = head[2];
  for (std::size_t w = 3; w < WORDS; ++w)
    z[w] = fill ^ ((z[w - 2] << 32) | (z[w - 1] >> 32)) ^ ((z[w - 3] << 56) | (z[w - 2] >> 8));
  z[WORDS - 1] &= LAST_WORD_MASK;
}

// Finds the z that puts `copy` on `ref`'s line bits, where one does: within
// an eighth of the bits that reach the block.  z is read off 17 bits of the
// copies' difference at a few places (one of them clear of line errors) and
// run out both ways; the first that fits is taken.
bool line_up(const Word* ref, const Word* copy, const LineCoding& coding, std::size_t from, const Word* reach,
             Offset& found) noexcept {
  Word diff[WORDS], z[WORDS];
  std::size_t differ = 0;
  for (std::size_t w = 0; w < WORDS; ++w) {
    diff[w] = ref[w] ^ copy[w];
    differ += ones(diff[w] & reach[w]);
  }
  const std::size_t span = SPAN - from;
  const std::size_t limit = span / 8;
  if (!coding.descramble) {
    // Nothing to line up but NRZI's level.
    const unsigned c = coding.nrzi && differ > span - differ ? 1u : 0u;
    found = Offset{0, c};
    return (c ? span - differ : differ) <= limit;
  }
  const unsigned constants = coding.nrzi ? 2 : 1;
  constexpr std::size_t WINDOWS[] = {0, 1030, 2060, 3090, SPAN - SCRAMBLER_LONG_TAP};
  for (const std::size_t m : WINDOWS)
    for (unsigned c = 0; c < constants; ++c) {
      // z's first 17 bits, run back from the window.
      // z[i + 17] = c ^ z[i + 5] ^ z[i], the recurrence solved for z[i].
      constexpr std::size_t LONG = SCRAMBLER_LONG_TAP, GAP = SCRAMBLER_LONG_TAP - SCRAMBLER_SHORT_TAP;
      for (std::size_t i = m; i < m + LONG; ++i) put_word_bit(z, i, word_bit(diff, i));
      for (std::size_t i = m; i-- > 0;) put_word_bit(z, i, c ^ word_bit(z, i + LONG) ^ word_bit(z, i + GAP));
      Offset trial{0, c};
      for (unsigned k = 0; k < LONG; ++k) trial.head |= std::uint32_t{word_bit(z, k)} << k;
      offset_words(trial, coding, z);
      std::size_t misfit = 0;
      for (std::size_t w = 0; w < WORDS && misfit <= limit; ++w) misfit += ones((diff[w] ^ z[w]) & reach[w]);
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


// Good copies read as candidates: most places have one or two.
constexpr unsigned GOOD_COPIES_READ = DECIDE_MAX_CANDIDATES;

// --- The stages of combining ---------------------------------------------------------
// Each stage takes what the one before it found, in a small struct of its own:
// the copies lined up, the decision, the suspects, the bound, the search.

// The copies taken to the line bits of one reference copy.
struct Lined {
  const CombineInput* in = nullptr;
  std::size_t given = 0;     // copies looked at
  std::uint32_t used = 0;    // bit c: copy c lines up with the reference
  std::size_t first = 0;     // the lowest copy used
  std::size_t from = 0;      // the first line bit that reaches the block
  double reaching = 0;       // line bits from `from` to the span's end
  SpanWords reach = {};      // those bits, as a mask
  SpanWords bits[COMBINE_MAX_COPIES] = {};  // each used copy's hard bits on the reference's line bits
  int count() const noexcept { return static_cast<int>(ones(used)); }
  bool uses(std::size_t c) const noexcept { return ((used >> c) & 1u) != 0; }
};

// Line bit i of each used copy, as bit c of the result; the sum of their
// soft values (a hard bit is +-1), each on the reference's line bits, and
// how many are ones.
std::uint32_t votes_at(const Lined& l, std::size_t i, float& sum, unsigned& ones_seen) noexcept {
  std::uint32_t seen = 0;
  sum = 0;
  ones_seen = 0;
  for (std::size_t c = l.first; c < l.given; ++c)
    if (l.uses(c)) {
      const unsigned b = word_bit(l.bits[c], i);
      const LineCopy& copy = l.in->copies[c];
      if (copy.soft) {
        // The copy's own value, negated where z turned its bit over.
        const float v = copy.soft[i];
        sum += (b ^ (v > 0.0f ? 1u : 0u)) != 0 ? -v : v;
      } else {
        sum += b ? 1.0f : -1.0f;
      }
      ones_seen += b;
      seen |= b << c;
    }
  return seen;
}

// The copies that are there (and in `allowed`), lined up with a reference:
// the first that lines up with more than half of them, else the one that
// lines up with the most.  Copies that do not line up with it are another
// block, or noise, and are set aside.
void line_up_copies(const CombineInput& in, std::uint32_t allowed, Lined& l) noexcept {
  l.in = &in;
  l.given = in.count < COMBINE_MAX_COPIES ? in.count : COMBINE_MAX_COPIES;
  l.from = first_reaching(in.coding);
  l.reaching = static_cast<double>(SPAN - l.from);
  reach_mask(l.from, l.reach);
  std::uint32_t present = 0;
  for (std::size_t c = 0; c < l.given; ++c)
    if ((in.copies[c].hard || in.copies[c].soft) && ((allowed >> c) & 1u)) present |= 1u << c;
  l.used = present;
  if (std::popcount(present) < 2) return;
  // Each copy's own line bits first; those used are put on the reference's below.
  for (std::size_t c = 0; c < l.given; ++c)
    if ((present >> c) & 1u) load_copy(in.copies[c], l.bits[c]);
  Offset trial[COMBINE_MAX_COPIES] = {}, offsets[COMBINE_MAX_COPIES] = {};
  int best = 0;
  for (std::size_t ref = 0; ref < l.given; ++ref) {
    if (!((present >> ref) & 1u)) continue;
    std::uint32_t lined = 1u << ref;
    trial[ref] = Offset{};
    for (std::size_t c = 0; c < l.given; ++c)
      if (c != ref && ((present >> c) & 1u) && line_up(l.bits[ref], l.bits[c], in.coding, l.from, l.reach, trial[c]))
        lined |= 1u << c;
    if (std::popcount(lined) > best) {
      best = std::popcount(lined);
      l.used = lined;
      std::memcpy(offsets, trial, sizeof offsets);
    }
    if (2 * best > std::popcount(present)) break;
  }
  l.first = static_cast<std::size_t>(std::countr_zero(l.used));
  SpanWords z;
  for (std::size_t c = l.first; c < l.given; ++c) {
    if (!l.uses(c) || (offsets[c].head == 0 && offsets[c].c == 0)) continue;  // z is nothing
    offset_words(offsets[c], in.coding, z);
    for (std::size_t w = 0; w < WORDS; ++w) l.bits[c][w] ^= z[w];
  }
}

// The bit by bit decision (the sign of the soft values' sum, a vote of hard
// bits; a tie goes to the first copy) and each copy's disagreements with it.
struct Decision {
  SpanWords bits = {};
  SpanWords differ = {};     // the bits where the used copies do not all agree
  unsigned errors[COMBINE_MAX_COPIES] = {};
  unsigned disagreeing = 0;  // reaching bits where the copies' hard bits differ
};

// Where every copy agrees the decision is their bit (a soft sum of values
// on one side cannot fall on the other); only the others are voted.
void decide_bits(const Lined& l, Decision& d) noexcept {
  for (std::size_t w = 0; w < WORDS; ++w) {
    const Word ref = l.bits[l.first][w];
    Word differ = 0;
    for (std::size_t c = l.first; c < l.given; ++c)
      if (l.uses(c)) differ |= l.bits[c][w] ^ ref;
    Word bits = ref & ~differ;
    for (Word left = differ; left != 0; left ^= bit_mask(i_of(left))) {
      const std::size_t i = 64 * w + i_of(left);
      float sum;
      unsigned ones_seen;
      const std::uint32_t seen = votes_at(l, i, sum, ones_seen);
      const unsigned tie = (seen >> l.first) & 1u;
      if (sum > 0 ? 1u : sum < 0 ? 0u : tie) bits |= bit_mask(i);
    }
    d.bits[w] = bits;
    d.differ[w] = differ;
    d.disagreeing += ones(differ & l.reach[w]);
    for (std::size_t c = l.first; c < l.given; ++c)
      if (l.uses(c)) d.errors[c] += ones((l.bits[c][w] ^ bits) & l.reach[w]);
  }
}

// The least reliable disagreeing bits, in order, each with the chance that
// the decision is wrong there, and what the rest of the bits could hide.
struct Suspects {
  Suspect list[COMBINE_MAX_SEARCH_BITS];
  unsigned kept = 0;
  double outside = 0;  // the bits agreed on, and the disagreeing ones not kept
  double all() const noexcept {
    double miss = outside;
    for (unsigned k = 0; k < kept; ++k) miss += list[k].miss;
    return miss;
  }
  void keep(const Suspect& s) noexcept {
    if (kept == COMBINE_MAX_SEARCH_BITS) {
      if (!before(s, list[kept - 1])) {
        outside += s.miss;
        return;
      }
      outside += list[--kept].miss;
    }
    unsigned at = kept++;
    for (; at > 0 && before(s, list[at - 1]); --at) list[at] = list[at - 1];
    list[at] = s;
  }
};

// Each copy's line error rate.  Two copies cannot say which of them erred
// at a disagreement: each is given half.  Three or more: each its own
// disagreements with the decision.  At least one error a copy, so that no
// copy is taken for perfect.  Returns the chance that every copy erred at
// once at one of the bits where they all agree.
double copy_rates(const Lined& l, const Decision& d, double (&rate)[COMBINE_MAX_COPIES]) noexcept {
  double all_wrong = 1, all_right = 1;
  for (std::size_t c = 0; c < l.given; ++c)
    if (l.uses(c)) {
      const double count = l.count() == 2 ? d.disagreeing / 2.0 : static_cast<double>(d.errors[c]);
      rate[c] = (count < 1 ? 1 : count) / l.reaching;
      all_wrong *= rate[c];
      all_right *= 1 - rate[c];
    }
  return (l.reaching - d.disagreeing) * (all_wrong / (all_wrong + all_right));
}

void find_suspects(const Lined& l, const Decision& d, Suspects& s) noexcept {
  double rate[COMBINE_MAX_COPIES] = {};
  s.outside = copy_rates(l, d, rate);
  if (d.disagreeing == 0) return;
  for (std::size_t w = 0; w < WORDS; ++w)
    for (Word left = d.differ[w] & l.reach[w]; left != 0; left ^= bit_mask(i_of(left))) {
      const std::size_t i = 64 * w + i_of(left);
      float sum;
      unsigned ones_seen;
      const std::uint32_t seen = votes_at(l, i, sum, ones_seen);
      // The votes' likelihood if the decision is right, and if it is wrong.
      const std::uint32_t agree = word_bit(d.bits, i) ? seen : ~seen;
      double same = 1, other = 1;
      for (std::size_t c = l.first; c < l.given; ++c)
        if (l.uses(c)) {
          const bool a = (agree >> c) & 1u;
          same *= a ? 1 - rate[c] : rate[c];
          other *= a ? rate[c] : 1 - rate[c];
        }
      s.keep(Suspect{static_cast<std::uint16_t>(i), std::fabs(sum), other / (same + other)});
    }
}

// The decision's check: the CRC over its block XOR its CRC field, and the field.
struct Check {
  std::uint16_t check = 0;
  std::uint16_t field = 0;
  bool passes(const CombineInput& in) const noexcept {
    return check == 0 && (!in.has_expected_crc || field == in.expected_crc);
  }
};

Check check_of(const Word* bits, const LineCoding& coding, std::uint8_t* block) noexcept {
  Check k;
  decode_words(bits, coding, block, k.field);
  k.check = static_cast<std::uint16_t>(block_crc_update(CRC_INIT, block, BLOCK_LEN) ^ k.field);
  return k;
}

// The search allowed: the first t suspects, flips of up to w of them (three
// or more copies), missing the true block with chance `miss`.
struct Bound {
  unsigned t = 0, w = 0;
  double miss = 1;
};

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
Bound choose_bound(const Suspects& s, bool majority) noexcept {
  Bound best;
  double suffix[COMBINE_MAX_SEARCH_BITS + 1];
  suffix[s.kept] = 0;
  for (unsigned k = s.kept; k > 0; --k) suffix[k - 1] = suffix[k] + s.list[k - 1].miss;
  const double miss0 = std::fmin(1.0, s.outside + suffix[0]);
  double score_best = 0;
  // wrong[k]: chance that exactly k of the first t suspects are decided wrong.
  double wrong[4] = {1, 0, 0, 0};
  for (unsigned t = 1; t <= s.kept; ++t) {
    const double q = s.list[t - 1].miss;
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
      const double miss = std::fmin(1.0, s.outside + suffix[t] + (1 - within));
      const double risk = majority ? miss0 + MAJORITY_MARGIN * tried * miss : tried * miss;
      if (risk > 1) continue;
      const double found_chance = majority ? (miss0 > 0 ? 1 - miss / miss0 : 0) : 1 - miss;
      const double score = found_chance * std::exp(-tried * DAMAGED_PASS_CHANCE);
      if (score > score_best) {
        score_best = score;
        best = Bound{t, w, miss};
      }
    }
  }
  return best;
}

// What a search found: up to two passing candidates (as patterns of flipped
// suspects) and how many it tried.
struct Found {
  unsigned passed = 0;
  std::uint32_t pattern[2] = {};
  std::uint32_t tried = 0;
  void consider(const CombineInput& in, std::uint32_t p, std::uint16_t check, std::uint16_t field) noexcept {
    ++tried;
    if (check == 0 && (!in.has_expected_crc || field == in.expected_crc) && passed < 2) pattern[passed++] = p;
  }
};

// Two copies: every pattern, one flip apart (Gray code), the decision first.
void search_every_pattern(const CombineInput& in, const Syndrome* flips, unsigned t, Check k, Found& f) noexcept {
  f.consider(in, 0, k.check, k.field);
  std::uint32_t pattern = 0;
  const std::uint32_t total = std::uint32_t{1} << t;
  for (std::uint32_t n = 1; n < total && f.passed < 2; ++n) {
    const auto bit = static_cast<unsigned>(std::countr_zero(n));
    pattern ^= std::uint32_t{1} << bit;
    k.check = static_cast<std::uint16_t>(k.check ^ flips[bit].check);
    k.field = static_cast<std::uint16_t>(k.field ^ flips[bit].field);
    f.consider(in, pattern, k.check, k.field);
  }
}

// Three or more copies: the flips of one, two and three suspects.
void search_few_flips(const CombineInput& in, const Syndrome* flips, const Bound& b, const Check& k,
                      Found& f) noexcept {
  for (unsigned x = 0; x < b.t && f.passed < 2; ++x) {
    const auto cx = static_cast<std::uint16_t>(k.check ^ flips[x].check);
    const auto fx = static_cast<std::uint16_t>(k.field ^ flips[x].field);
    f.consider(in, 1u << x, cx, fx);
    for (unsigned y = x + 1; b.w >= 2 && y < b.t && f.passed < 2; ++y) {
      const auto cy = static_cast<std::uint16_t>(cx ^ flips[y].check);
      const auto fy = static_cast<std::uint16_t>(fx ^ flips[y].field);
      f.consider(in, (1u << x) | (1u << y), cy, fy);
      for (unsigned v = y + 1; b.w >= 3 && v < b.t && f.passed < 2; ++v)
        f.consider(in, (1u << x) | (1u << y) | (1u << v), static_cast<std::uint16_t>(cy ^ flips[v].check),
                   static_cast<std::uint16_t>(fy ^ flips[v].field));
    }
  }
}

// Everything combining finds of the copies: the stages in turn.  `out` as
// combine_copies() gives it; `found` the passing candidates, as patterns
// of `suspects` flipped in `decision`.
struct Combined {
  Lined lined;
  Decision decision;
  Suspects suspects;
  Found found;
};

// The decision with the suspects of `pattern` flipped, into `bits`.
void apply_pattern(const Combined& all, std::uint32_t pattern, Word* bits) noexcept {
  std::memcpy(bits, all.decision.bits, sizeof(SpanWords));
  for (unsigned n = 0; n < all.suspects.kept; ++n)
    if ((pattern >> n) & 1u) bits[all.suspects.list[n].index >> 6] ^= bit_mask(all.suspects.list[n].index);
}

void combine_allowed(const CombineInput& in, std::uint32_t allowed, Combined& all, CombineResult& out) noexcept {
  out = CombineResult{};
  line_up_copies(in, allowed, all.lined);
  out.copies_used = all.lined.used;
  if (all.lined.count() < 2) return;  // too_few_copies
  decide_bits(all.lined, all.decision);
  out.disagreeing = all.decision.disagreeing;
  find_suspects(all.lined, all.decision, all.suspects);
  Check k = check_of(all.decision.bits, in.coding, out.block.data());
  // Three or more copies: a decision that passes is taken as it stands, as
  // one frame that passes its check is (a wrong one once in 65,536 times,
  // and only where the decision is wrong, which three copies make rare).
  const bool majority = all.lined.count() >= 3;
  if (majority && k.passes(in)) {
    all.found.consider(in, 0, k.check, k.field);
    out.candidates = 1;
    out.miss_chance = std::fmin(1.0, all.suspects.all());
    out.crc = k.field;
    out.outcome = CombineOutcome::rebuilt;
    return;
  }
  const Bound b = choose_bound(all.suspects, majority);
  out.searched = b.t;
  out.miss_chance = b.t ? b.miss : 1;
  Syndrome flips[COMBINE_MAX_SEARCH_BITS];
  for (unsigned n = 0; n < b.t; ++n) flips[n] = line_bit_syndrome(all.suspects.list[n].index, in.coding);
  if (majority) {
    search_few_flips(in, flips, b, k, all.found);
  } else {
    search_every_pattern(in, flips, b.t, k, all.found);
  }
  out.candidates = all.found.tried;
  if (all.found.passed != 1) {
    out.block.fill(0);
    out.outcome = all.found.passed > 1     ? CombineOutcome::ambiguous
                  : b.t == out.disagreeing ? CombineOutcome::no_candidate
                                           : CombineOutcome::out_of_bounds;
    return;
  }
  SpanWords bits;
  apply_pattern(all, all.found.pattern[0], bits);
  decode_words(bits, in.coding, out.block.data(), out.crc);
  out.bits_changed = static_cast<unsigned>(std::popcount(all.found.pattern[0]));
  out.outcome = CombineOutcome::rebuilt;
}

// The copy that differs most from the decision of three or more.
std::size_t worst_copy(const Combined& all) noexcept {
  std::size_t worst = all.lined.first;
  for (std::size_t c = all.lined.first; c < all.lined.given; ++c)
    if (all.lined.uses(c) && all.decision.errors[c] > all.decision.errors[worst]) worst = c;
  return worst;
}

// Every copy combined; where three or more find nothing, once more without
// the one that differs most from their decision (a receiver's clicks, a
// burst: a copy that drags the vote off more than it helps), so that more
// copies never give less than fewer.  Two searches are two chances for a
// wrong block to pass: the stated bound is their sum, kept as one miss
// chance over all of the candidates tried.  Where the first found two
// blocks it is left ambiguous: the copies hold both.
void combine_stages(const CombineInput& in, Combined& all, CombineResult& out) noexcept {
  combine_allowed(in, ~std::uint32_t{0}, all, out);
  if (all.lined.count() < 3 || out.outcome == CombineOutcome::rebuilt || out.outcome == CombineOutcome::ambiguous)
    return;
  Combined fewer;
  CombineResult again;
  combine_allowed(in, all.lined.used & ~(std::uint32_t{1} << worst_copy(all)), fewer, again);
  if (again.outcome != CombineOutcome::rebuilt) return;
  const double risk = out.miss_chance * out.candidates + again.miss_chance * again.candidates;
  again.candidates += out.candidates;
  again.miss_chance = std::fmin(1.0, risk / again.candidates);
  all = fewer;
  out = again;
}

// --- Weighing the candidates of a place ------------------------------------------------
// Every copy is evidence: each candidate is scored by how many line bits
// of every copy it has to call wrong, at the line's rate.

struct Candidate {
  SpanWords bits = {};                         // on the reference's line bits
  std::uint8_t block[BLOCK_LEN] = {};          // what they decode to
  std::uint32_t holders = 0;   // the good copies that carry it
  bool combined = false;       // what combining the copies gave
  double errors = 0;           // line bits of the copies it calls wrong
};

struct Candidates {
  Candidate list[DECIDE_MAX_CANDIDATES];
  unsigned count = 0;
  bool overflow = false;  // more distinct ones than there is room for
  // The candidate of `block` (line bits `bits`), added if new (null when
  // full).  Candidates are told apart by their blocks: a copy whose CRC
  // field alone was hit carries the block that combining gives, on other
  // line bits.
  Candidate* find_or_add(const Word* bits, const std::uint8_t* block) noexcept {
    for (unsigned k = 0; k < count; ++k)
      if (std::memcmp(list[k].block, block, BLOCK_LEN) == 0) return &list[k];
    if (count == DECIDE_MAX_CANDIDATES) {
      overflow = true;
      return nullptr;
    }
    std::memcpy(list[count].bits, bits, sizeof(SpanWords));
    std::memcpy(list[count].block, block, BLOCK_LEN);
    return &list[count++];
  }
};

// The good copies, each on the reference's line bits, as candidates.  Each
// must pass its check (and carry the manifest's CRC) as the copy did when
// it was found, or have only its CRC field hit (its block has the
// manifest's CRC): one that does neither, read again, is evidence only.
void add_good_copies(const DecideInput& in, const Lined& l, Candidates& cs) noexcept {
  std::uint32_t taken = 0;
  for (std::size_t c = l.first; c < l.given; ++c)
    if (l.uses(c) && ((in.good >> c) & 1u) && std::popcount(taken) < static_cast<int>(GOOD_COPIES_READ))
      taken |= 1u << c;
  for (std::size_t c = l.first; c < l.given; ++c) {
    if (!((taken >> c) & 1u)) continue;
    std::uint8_t block[BLOCK_LEN];
    const Check k = check_of(l.bits[c], in.combine.coding, block);
    const bool mended = in.combine.has_expected_crc && crc_field_only_hit(block, in.combine.expected_crc);
    if (!mended && !k.passes(in.combine)) continue;
    Candidate* same = cs.find_or_add(l.bits[c], block);
    if (same) same->holders |= 1u << c;
  }
}

// What combining found, up to two blocks, as candidates.
void add_combined(const Combined& all, Candidates& cs) noexcept {
  for (unsigned p = 0; p < all.found.passed; ++p) {
    SpanWords bits;
    std::uint8_t block[BLOCK_LEN];
    apply_pattern(all, all.found.pattern[p], bits);
    check_of(bits, all.lined.in->coding, block);
    Candidate* k = cs.find_or_add(bits, block);
    if (!k) continue;
    // Its own line bits pass the check whole: they stand for the block.
    std::memcpy(k->bits, bits, sizeof(SpanWords));
    k->combined = true;
  }
}

// Each candidate's count of line bits the used copies would have got wrong,
// and the line's rate: the copies' own (as measured around them) or what
// the best candidate leaves, whichever is higher, so that a clean stretch
// of fill does not make every copy's word final.
double count_errors(const DecideInput& in, const Lined& l, Candidates& cs) noexcept {
  unsigned least[COMBINE_MAX_COPIES] = {};
  unsigned per[DECIDE_MAX_CANDIDATES][COMBINE_MAX_COPIES] = {};
  for (unsigned k = 0; k < cs.count; ++k)
    for (std::size_t c = l.first; c < l.given; ++c)
      if (l.uses(c))
        for (std::size_t w = 0; w < WORDS; ++w) per[k][c] += ones((l.bits[c][w] ^ cs.list[k].bits[w]) & l.reach[w]);
  double measured = 0, left = 0;
  for (std::size_t c = l.first; c < l.given; ++c) {
    if (!l.uses(c)) continue;
    least[c] = ~0u;
    for (unsigned k = 0; k < cs.count; ++k) least[c] = per[k][c] < least[c] ? per[k][c] : least[c];
    left += least[c];
    if (in.rates) measured += static_cast<double>(in.rates[c]) * 0x1p-64;
  }
  for (unsigned k = 0; k < cs.count; ++k)
    for (std::size_t c = l.first; c < l.given; ++c)
      if (l.uses(c)) cs.list[k].errors += per[k][c];
  const double bits = l.reaching * l.count();
  const double rate = std::fmax(std::fmax(measured / l.count(), left / bits), 0.5 / bits);
  return std::fmin(rate, 0.25);
}

// The chance that `k`, the candidate taken, is wrong while the true block
// is none of the candidates: its good copies damaged alike into it, or
// combining missing the true block and a wrong one passing; the lesser of
// the two where both hold it.  A good copy's line is taken at the rate
// measured around it (the place's where none was): the damaged copies
// beside it came through lines of their own.
double blind_spot(const DecideInput& in, const Lined& l, const CombineResult& combined, const Candidate& k,
                  double rate) noexcept {
  double blind = 1;
  if (k.holders) {
    AgreeingCopies agreeing;
    const auto fallback = static_cast<Chance>(rate * 0x1p64);
    for (std::size_t c = l.first; c < l.given; ++c)
      if ((k.holders >> c) & 1u) agreeing.add(in.rates ? in.rates[c] : fallback);
    blind = static_cast<double>(agreeing.chance()) * 0x1p-64;
  }
  if (k.combined) blind = std::fmin(blind, combined.miss_chance * combined.candidates * DAMAGED_PASS_CHANCE);
  return blind;
}

// The candidate that calls fewest bits wrong, and the others' share of the
// evidence: each stands against it as (rate / (1 - rate))^(its extra errors).
void weigh(const DecideInput& in, const Combined& all, const Candidates& cs, double rate, DecideResult& out) noexcept {
  unsigned best = 0;
  for (unsigned k = 1; k < cs.count; ++k) {
    const Candidate &a = cs.list[k], &b = cs.list[best];
    if (a.errors < b.errors || (a.errors == b.errors && a.holders && !b.holders)) best = k;
  }
  const double weight = std::log((1 - rate) / rate);
  double others = 0;
  unsigned good_blocks = 0;
  for (unsigned k = 0; k < cs.count; ++k) {
    good_blocks += cs.list[k].holders ? 1 : 0;
    if (k != best) others += std::exp(-weight * (cs.list[k].errors - cs.list[best].errors));
  }
  const Candidate& taken = cs.list[best];
  out.candidates = cs.count;
  out.runner_up = others / (1 + others);
  out.blind = blind_spot(in, all.lined, out.combined, taken, rate);
  out.wrong = std::fmin(1.0, out.runner_up + out.blind);
  out.good_copy = taken.holders ? std::countr_zero(taken.holders) : -1;
  std::memcpy(out.block.data(), taken.block, BLOCK_LEN);
  out.crc = block_crc_update(CRC_INIT, out.block.data(), BLOCK_LEN);  // a mended copy's field is not
  const bool apart = out.runner_up < DECIDE_CONFLICT_SHARE;
  out.outcome = good_blocks >= 2 && !apart ? DecideOutcome::conflict : DecideOutcome::decided;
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

void decode_line_span(const std::uint8_t* line_bits, const LineCoding& coding, std::uint8_t* block,
                      std::uint16_t& crc_field) noexcept {
  SpanWords words;
  load_packed(line_bits, words);
  decode_words(words, coding, block, crc_field);
}

bool crc_field_only_hit(const std::uint8_t* block, std::uint16_t expected_crc) noexcept {
  return block_crc_update(CRC_INIT, block, BLOCK_LEN) == expected_crc;
}

void combine_copies(const CombineInput& in, CombineResult& out) noexcept {
  Combined all;
  combine_stages(in, all, out);
}

void decide_block(const DecideInput& in, DecideResult& out) noexcept {
  out = DecideResult{};
  Combined all;
  combine_stages(in.combine, all, out.combined);
  const Lined& l = all.lined;
  // A good copy that lines up with none of the others is another block's,
  // or placed here wrongly: what to make of it is the numbering's to say.
  std::uint32_t present = 0;
  for (std::size_t c = 0; c < l.given; ++c)
    if (in.combine.copies[c].hard || in.combine.copies[c].soft) present |= 1u << c;
  if (l.count() < 2 || (in.good & present & ~l.used) != 0) return;
  Candidates cs;
  add_good_copies(in, l, cs);
  add_combined(all, cs);
  if (cs.count == 0 || cs.overflow) return;
  const double rate = count_errors(in, l, cs);
  weigh(in, all, cs, rate, out);
}

}  // namespace braxel
