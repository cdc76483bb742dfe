#pragma once
// Rebuilds one block from two or more damaged copies of its frame.  A line
// error is one wrong line bit but three wrong bits after the descrambler and
// two after NRZI decoding, so the copies are compared on their line bits,
// where they differ least, and only the rebuilt line bits are decoded.
//
// The CRC check is linear: each line bit has a 16-bit syndrome (what
// flipping it does to the CRC computed over the decoded block XOR the
// decoded CRC field), and a candidate's check is the decision's check XOR
// the syndromes of the bits it flips, one XOR a candidate.  Two copies: every
// way of taking each of the t least reliable disagreeing bits from one copy
// or the other (Gray code order).  Three or more: the bit by bit decision
// (majority, or the sign of the soft values' sum) as it stands when it
// passes, else flips of one to three of the t least reliable disagreeing
// bits.  A search is accepted only when exactly one candidate passes, and t
// is bounded so that the chance of accepting a wrong block stays at or
// below 2^-16, the chance that one damaged frame's CRC passes by accident:
// docs/combining.md works it out.
//
// Three or more copies that find nothing are combined once more without the
// one that differs most from their decision, the two searches' risks
// summed, so that more copies never give less than fewer.
//
// Memory is fixed: about 40 KiB of stack beside the result, 48 KiB when
// deciding a place (each copy lined up is held once as 64-bit words, so
// that every later stage reads it a word at a time), no allocation, no
// exceptions.

#include <array>
#include <cstddef>
#include <cstdint>

#include "frame/frame_format.h"
#include "frame/frame_scanner.h"

namespace braxel {

// The span of line bits a copy holds: the COMBINE_LEAD_BITS line bits just
// before the block's first bit (the end of the sync word: the descrambler
// reaches 17 bits back and NRZI one more, so the first block bit is decoded
// from the copy alone), then the line bits of the 512-byte block and the
// 16-bit CRC field, through the CRC's last bit.  Bit 0 is the earliest.
inline constexpr std::size_t COMBINE_LEAD_BITS = MAX_CODING_REACH;
inline constexpr std::size_t COMBINE_BODY_BITS = 8 * (BLOCK_LEN + CRC_LEN);
inline constexpr std::size_t COMBINE_SPAN_BITS = COMBINE_LEAD_BITS + COMBINE_BODY_BITS;  // 4,130
inline constexpr std::size_t COMBINE_SPAN_BYTES = (COMBINE_SPAN_BITS + 7) / 8;
inline constexpr std::size_t COMBINE_MAX_COPIES = 32;
// The most bits one search flips: 2^20 candidates, a few milliseconds.  The
// bound nearly always stops well short of it.
inline constexpr unsigned COMBINE_MAX_SEARCH_BITS = 20;

// One copy of the span: either hard bits, packed eight a byte with bit 0 in
// the most significant bit of byte 0 (COMBINE_SPAN_BYTES bytes), or soft
// values, one float per line bit (COMBINE_SPAN_BITS of them), positive
// meaning 1 and the magnitude its confidence.  A hard bit counts as a soft
// value of +1 or -1; hard and soft copies may be mixed.
struct LineCopy {
  const std::uint8_t* hard = nullptr;
  const float* soft = nullptr;
};

struct CombineInput {
  const LineCopy* copies = nullptr;
  std::size_t count = 0;  // at most COMBINE_MAX_COPIES are looked at
  LineCoding coding;  // how the copies' line bits turn into the frame's bits
  // The CRC the manifest lists for this block's place, where there is one:
  // a candidate then passes only if its CRC field is that CRC as well.
  bool has_expected_crc = false;
  std::uint16_t expected_crc = 0;
};

enum class CombineOutcome {
  rebuilt,         // exactly one candidate passed
  no_candidate,    // every disagreeing bit was searched and none passed
  ambiguous,       // two or more candidates passed: none is taken
  out_of_bounds,   // the bound let only part of the disagreements be searched, and none passed
  too_few_copies,  // fewer than two usable copies
};

// Its name in reports: "rebuilt", "no candidate", "ambiguous", "out of
// bounds", "too few copies".
const char* combine_outcome_name(CombineOutcome outcome) noexcept;

struct CombineResult {
  CombineOutcome outcome = CombineOutcome::too_few_copies;
  // The rebuilt block and its CRC; zeros unless rebuilt.
  std::array<std::uint8_t, BLOCK_LEN> block{};
  std::uint16_t crc = 0;
  // Bit k set: copy k counted.  A copy that differs from the others' decision
  // in over an eighth of its bits is another block or noise and is set aside
  // while three or more copies remain.
  std::uint32_t copies_used = 0;
  // Line bits of the rebuilt block that differ from the decision (majority,
  // or sign of the sum of the soft values).
  unsigned bits_changed = 0;
  // Line bits, among those that reach the block, where the used copies'
  // hard decisions do not all agree, and how many of them were searched.
  unsigned disagreeing = 0;
  unsigned searched = 0;
  std::uint32_t candidates = 0;  // candidates tried (2^searched unless cut short)
  // The estimated chance that the true block was not among the candidates.
  double miss_chance = 1;
};

// Combines the copies in `in` into `out`.  Never reads more than the span of
// each copy; the copies must be of one place, in one line coding.  A single
// copy is never repaired: see crc_field_only_hit().
void combine_copies(const CombineInput& in, CombineResult& out) noexcept;

// --- One decision for a place from all of its copies ------------------------------
// Every copy of a place (good or damaged, of every pass and loop, hard or
// soft) is evidence.  The candidates are the distinct good copies and what
// combining all of the copies gives (up to two blocks, where its search
// found two); each must pass its check, and carry the manifest's CRC where
// one is given.  The one taken calls the fewest line bits of the copies
// wrong.  At the line's rate p, a candidate that calls e more bits wrong
// is (p / (1 - p))^e as likely, so the others' share of the evidence is
// the chance that the one taken is not the true block among them; to it is
// added the chance that the true block is none of them (the CRC's blind
// spot: its good copies damaged alike into it, or combining missing the
// true block while a wrong one passed).  docs/combining.md works it out.

// Distinct candidates weighed at most; a place with more is left undecided.
inline constexpr unsigned DECIDE_MAX_CANDIDATES = 6;
// Two good copies that differ are a conflict while the others' share of the
// evidence is at least this: the copies cannot tell them apart.
inline constexpr double DECIDE_CONFLICT_SHARE = 0.01;

struct DecideInput {
  CombineInput combine;           // every copy of the place
  std::uint32_t good = 0;         // bit k: copy k passed its check where it was found
  const std::uint64_t* rates = nullptr;  // each copy's line error rate around it (a Chance), if known
};

enum class DecideOutcome {
  undecided,  // no candidate, or a good copy that lines up with no other copy
  decided,
  conflict,   // two good copies differ, and the copies cannot tell them apart
};

struct DecideResult {
  DecideOutcome outcome = DecideOutcome::undecided;
  // The block taken (also for a conflict: the likelier one) and its CRC.
  std::array<std::uint8_t, BLOCK_LEN> block{};
  std::uint16_t crc = 0;
  int good_copy = -1;       // the first good copy that carries it, -1 where combining alone gave it
  unsigned candidates = 0;  // distinct candidates weighed
  double runner_up = 0;     // the others' share of the evidence
  double blind = 1;         // the chance that the true block is none of the candidates
  double wrong = 1;         // that the block taken is wrong: runner_up + blind, at most 1
  CombineResult combined;   // what combining all of the copies gave
};

void decide_block(const DecideInput& in, DecideResult& out) noexcept;

// Decodes one span of hard line bits (packed as in LineCopy) into the
// block and the CRC field it carries.
void decode_line_span(const std::uint8_t* line_bits, const LineCoding& coding, std::uint8_t* block,
                      std::uint16_t& crc_field) noexcept;

// The one repair a single damaged copy gets: its CRC check failed, but the
// CRC computed over its block is `expected_crc`, the manifest's CRC for its
// place, so that only the CRC field was hit.  True when that holds; the
// block is then good with `expected_crc` as its CRC.  A block hit as well
// passes this by chance once in 65,536 times, as a damaged frame passes its
// own CRC.
bool crc_field_only_hit(const std::uint8_t* block, std::uint16_t expected_crc) noexcept;

}  // namespace braxel
