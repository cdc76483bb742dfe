#include "check/ledger.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "check/rebuilt.h"

namespace braxel {
namespace {


void add_missing(Summary& s, std::int64_t first, std::int64_t last) {
  if (first > last) return;
  const std::size_t n = s.missing.size();
  if (n > 0) {
    BlockRange latest = s.missing[n - 1];
    if (latest.last + 1 == first) {
      latest.last = last;
      set_at(s.missing, n - 1, latest);
      return;
    }
  }
  append(s.missing, BlockRange{first, last});
}

}  // namespace

void Summary::found(const GrowingList<CopyRecord>& copies) {
  GrowingList<BlockRange> left;
  std::size_t k = 0;
  const std::size_t n = copies.size();
  for (std::size_t i = 0; i < missing.size(); ++i) {
    BlockRange r = missing[i];
    // The range cut at each block found inside it, what is before it kept.
    for (; k < n && copies[k].block <= r.last; ++k) {
      const std::int64_t block = copies[k].block;
      if (block < r.first) continue;
      if (r.first < block) append(left, BlockRange{r.first, block - 1});
      ++good;
      --bad;
      r.first = block + 1;
    }
    if (r.first <= r.last) append(left, r);
  }
  missing = std::move(left);
}

std::int64_t Summary::missing_count() const {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    const BlockRange r = missing[i];
    n += r.last - r.first + 1;
  }
  return n;
}

std::uint64_t Summary::length_min() const {
  if (blocks <= 0) return 0;
  const std::uint64_t before = static_cast<std::uint64_t>(blocks - 1) * BLOCK_LEN;
  if (last_block_end > 0) return before + static_cast<std::uint64_t>(last_block_end);
  // An empty file is framed as one block of zeros; after that, the last
  // block held at least one byte, and zeros look like padding.
  return blocks == 1 ? 0 : before + 1;
}

int block_end(const std::uint8_t* block) {
  int n = static_cast<int>(BLOCK_LEN);
  while (n > 0 && block[n - 1] == 0) --n;
  return n;
}

std::uint32_t block_hash(const std::uint8_t* block) {
  // Four lanes of multiply and shift over 32-bit words, folded at the end:
  // each step is one-to-one in its lane, so a block that differs from
  // another anywhere differs in its lane, and four lanes keep the
  // multiplier busy.  The copies compared already share their CRC: any
  // spread of the other bits will do.
  constexpr std::uint32_t K = 0x9E3779B1u;
  std::uint32_t lane[4] = {K, K ^ 1, K ^ 2, K ^ 3};
  for (std::size_t i = 0; i < BLOCK_LEN; i += 16) {
    for (std::size_t j = 0; j < 4; ++j) {
      std::uint32_t w;
      std::memcpy(&w, block + i + 4 * j, 4);
      const std::uint32_t x = (lane[j] ^ w) * K;
      lane[j] = x ^ (x >> 15);
    }
  }
  std::uint32_t h = lane[0];
  for (std::size_t j = 1; j < 4; ++j) h = (h ^ lane[j]) * K;
  return h ^ (h >> 16);
}

bool note_frame(Summary& s, const PlacedFrame& placed, std::uint16_t capture, std::int64_t limit) {
  const ScannedFrame& f = placed.frame;
  if (f.good) s.any_good = true;
  if (placed.after_break && s.breaks++ == 0) s.first_break = SpacingBreak{capture, f.bit_offset, placed.lost_bits};
  if (placed.disagrees) ++s.refuted;
  if (!placed.placed) {
    ++s.unplaced;
    if (limit < 0) s.uncertain = true;
    return false;
  }
  return placed.block >= 0 && (limit < 0 || placed.block < limit);
}

// --- StreamLedger ---------------------------------------------------------------

StreamLedger::StreamLedger(ByteSink* output, std::int64_t limit) : output_(output), limit_(limit) {}

StreamLedger::Take StreamLedger::take(const PlacedFrame& placed) {
  const ScannedFrame& f = placed.frame;
  if (!note_frame(summary_, placed, 0, limit_)) return Take::ok;
  const std::int64_t b = placed.block;
  const bool good = f.good && !placed.disagrees;
  if (b < latest_) return Take::out_of_order;
  if (b == latest_) {
    if (!good) return Take::ok;
    if (!latest_good_) {
      latest_good_ = true;
      std::memcpy(data_.data(), f.data.data(), BLOCK_LEN);
    } else if (std::memcmp(data_.data(), f.data.data(), BLOCK_LEN) != 0) {
      summary_.conflicts.push_back(Conflict{b, 0, 0});
    }
    return Take::ok;
  }
  if (!flush_latest() || !pass_over(b)) return Take::write_failed;
  latest_ = b;
  latest_good_ = good;
  written_ = false;
  if (good) std::memcpy(data_.data(), f.data.data(), BLOCK_LEN);
  return Take::ok;
}

bool StreamLedger::finish(std::int64_t blocks, Summary& summary) {
  const bool ok = flush_latest() && pass_over(blocks);
  summary_.blocks = blocks;
  if (latest_ != blocks - 1 || !latest_good_) summary_.last_block_end = -1;
  summary = std::move(summary_);
  return ok;
}

// Writes the block held back, once.
bool StreamLedger::flush_latest() {
  if (written_) return true;
  written_ = true;
  if (latest_good_) {
    ++summary_.good;
    summary_.last_block_end = block_end(data_.data());
    return output_ == nullptr || output_->write(data_.data(), BLOCK_LEN);
  }
  ++summary_.bad;
  add_missing(summary_, latest_, latest_);
  return write_zeros();
}

// Blocks after the latest and before `upto` had no frame at all.
bool StreamLedger::pass_over(std::int64_t upto) {
  const std::int64_t from = latest_ + 1;
  add_missing(summary_, from, upto - 1);
  for (std::int64_t b = from; output_ != nullptr && b < upto; ++b)
    if (!write_zeros()) return false;
  if (upto > from) latest_ = upto - 1, latest_good_ = false;
  return true;
}

bool StreamLedger::write_zeros() { return output_ == nullptr || output_->write(ZERO_BLOCK, BLOCK_LEN); }

// --- MergeLedger -----------------------------------------------------------------

void MergeLedger::take(const PlacedFrame& placed, std::uint16_t capture) {
  const ScannedFrame& f = placed.frame;
  if (!note_frame(notes_, placed, capture, limit_)) {
#if BRAXCHK_OPEN_COPIES
    if (placed.placed || placed.open_offsets == nullptr || !f.good || placed.disagrees) return;
    OpenCopy open{};
    open.copy.block = -1;
    open.copy.ordinal = placed.ordinal;
    open.copy.capture = capture;
    open.copy.good = true;
    open.copy.hash = block_hash(f.data.data());
    open.copy.crc = f.crc_found;
    open.copy.end = static_cast<std::int16_t>(block_end(f.data.data()));
    open.copy.fill_sixths = static_cast<std::uint16_t>(fill_sixths(f));
    open.copy.fill_known = f.fill_known;
    open.first = static_cast<std::uint32_t>(open_blocks_.size());
    for (const std::int64_t o : *placed.open_offsets) {
      // Where its capture may have gone round the file (a place of its run
      // puts it outside) it may be any block: the other passes cannot
      // narrow it to one.
      const std::int64_t b = f.block + o;
      if (b < 0 || (limit_ >= 0 && b >= limit_)) return;
    }
    for (const std::int64_t o : *placed.open_offsets) open_blocks_.push_back(f.block + o);
    open.count = static_cast<std::uint32_t>(open_blocks_.size() - open.first);
    open_.push_back(open);
#endif
    return;
  }
  const std::int64_t b = placed.block;
  const bool good = f.good && !placed.disagrees;
  CopyRecord r{};
  r.block = b;
  r.ordinal = placed.ordinal;
  r.capture = capture;
  r.good = good;
  r.bit_offset = f.bit_offset;
  r.complete = f.complete;
  r.inverted = f.coding.polarity == Polarity::inverted;
  r.lsb_first = f.coding.order == BitOrder::lsb_first;
  r.fill_sixths = static_cast<std::uint16_t>(fill_sixths(f));
  r.fill_known = f.fill_known;
  r.crc = f.crc_found;
  if (good) {
    r.hash = block_hash(f.data.data());
    r.end = static_cast<std::int16_t>(block_end(f.data.data()));
  }
  append(records_, r);
  if (b + 1 > seen_) seen_ = b + 1;
}

namespace {

void set_rate(CopyRecord& r, Chance rate) {
  const std::uint32_t parts = rate_parts(rate);
  r.fill_sixths = static_cast<std::uint16_t>(parts >> 16);
  r.fill_known = static_cast<std::uint16_t>(parts & 0xFFFFu);
}

Chance rate_of(const CopyRecord& r) {
  return rate_of_parts((std::uint32_t{r.fill_sixths} << 16) | r.fill_known);
}

}  // namespace

Chance copy_rate(const CopyRecord& r) { return rate_of(r); }

namespace {

Chance own_rate(const CopyRecord& r) {
  return line_error_rate(r.fill_sixths, r.fill_known, G3RUH_NRZI_CODING);
}

bool record_order(const CopyRecord& a, const CopyRecord& b) {
  if (a.block != b.block) return a.block < b.block;
  if (a.capture != b.capture) return a.capture < b.capture;
  return a.ordinal < b.ordinal;
}

}  // namespace

// With records_ in the order they were taken (each capture's frames in
// the order of its scan): each record's fill counts replaced by the rate of
// the fill of its neighbours in its capture and its own.  The counts of
// the records ahead are read before any is replaced, and those behind kept
// in a ring.
void MergeLedger::rate_records() {
  constexpr std::size_t SPAN = 2 * RATE_NEIGHBOURS + 1;
  struct Fill {
    std::uint32_t sixths, known;
    std::uint16_t capture;
  };
  Fill ring[SPAN] = {};
  const std::size_t n = records_.size();
  auto load = [&](std::size_t j) {
    const CopyRecord r = records_[j];
    ring[j % SPAN] = Fill{r.fill_sixths, r.fill_known, r.capture};
  };
  for (std::size_t j = 0; j < RATE_NEIGHBOURS && j < n; ++j) load(j);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + RATE_NEIGHBOURS < n) load(i + RATE_NEIGHBOURS);
    CopyRecord r = records_[i];
    const std::size_t from = i >= RATE_NEIGHBOURS ? i - RATE_NEIGHBOURS : 0;
    const std::size_t to = std::min(n, i + RATE_NEIGHBOURS + 1);
    std::uint32_t sixths = 0, known = 0;
    for (std::size_t j = from; j < to; ++j) {
      const Fill& f = ring[j % SPAN];
      if (f.capture != r.capture) continue;
      sixths += f.sixths;
      known += f.known;
    }
    set_rate(r, line_error_rate(sixths, known, G3RUH_NRZI_CODING));
    set_at(records_, i, r);
  }
}

// With records_ sorted: the index of the first record of `block` (or of
// the first after it).
std::size_t MergeLedger::first_of_block(std::int64_t block) const {
  std::size_t low = 0, high = records_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (records_[mid].block < block) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// With records_ sorted: whether `capture` has a whole copy of `block`
// (1), and one that carries the CRC field `crc` (2); else 0.
int MergeLedger::crc_at(std::int64_t block, std::uint16_t capture, std::uint16_t crc) const {
  int found = 0;
  for (std::size_t i = first_of_block(block); i < records_.size(); ++i) {
    const CopyRecord r = records_[i];
    if (r.block != block) break;
    if (r.capture != capture || !r.complete) continue;
    if (r.crc == crc) return 2;
    found = 1;
  }
  return found;
}

void MergeLedger::prepare() {
  if (prepared_) return;
  rate_records();
  sort_list(records_, record_order);
  prepared_ = true;
}

#if BRAXCHK_ALIGN_PASSES
namespace {

// Copies of each capture compared with the others' (its first ones, as
// the numbering of one run is off all along or not at all), and what
// renumbers it: so many copies at least that differ where it stands and
// agree where it goes, and SHIFT_RATIO times more that differ where it
// stands than there (where the copies are right, the line hits the fields
// of only a few).  Runs of identical blocks agree at either place, and
// tell nothing either way.  Where more differ than agree and no place
// near does better, against two passes or more (of two, either may be the
// odd one, and their good copies differing are a conflict), the capture's
// numbering is wrong and nothing says how:
// fields hit on the line make a few in a hundred differ even at a line
// BER of 1e-3 (33 line bits reach a field through the descrambler).
constexpr std::size_t ALIGN_SAMPLE = 2048;
constexpr std::uint32_t SHIFT_AGREEING = 3;
constexpr std::uint32_t SHIFT_RATIO = 4;

}  // namespace

std::vector<PassShift> MergeLedger::align_passes() {
  prepare();
  std::vector<PassShift> moved;
  std::size_t captures = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) captures = std::max<std::size_t>(captures, records_[i].capture + 1u);
  if (captures < 2) return moved;
  std::vector<std::uint32_t> whole(captures, 0);
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const CopyRecord r = records_[i];
    if (r.complete) ++whole[r.capture];
  }
  std::vector<std::uint16_t> order(captures);
  for (std::size_t c = 0; c < captures; ++c) order[c] = static_cast<std::uint16_t>(c);
  sort_records(order.data(), order.size(), [&](std::uint16_t a, std::uint16_t b) {
    return whole[a] != whole[b] ? whole[a] > whole[b] : a < b;
  });
  constexpr std::size_t SHIFTS = 2 * MAX_SHIFT + 1;
  std::vector<std::int64_t> shift(captures, 0);
  bool any = false;
  for (std::size_t k = 1; k < captures; ++k) {
    const std::uint16_t c = order[k];
    std::uint32_t agree[SHIFTS] = {}, differ[SHIFTS] = {};
    std::size_t looked = 0;
    for (std::size_t i = 0; i < records_.size() && looked < ALIGN_SAMPLE; ++i) {
      const CopyRecord r = records_[i];
      if (r.capture != c || !r.complete) continue;
      ++looked;
      for (std::size_t s = 0; s < SHIFTS; ++s) {
        const std::int64_t at = r.block + static_cast<std::int64_t>(s) - MAX_SHIFT;
        int best_seen = 0;
        for (std::size_t j = 0; j < k && best_seen < 2; ++j) best_seen = std::max(best_seen, crc_at(at - shift[order[j]], order[j], r.crc));
        if (best_seen == 2) ++agree[s];
        if (best_seen == 1) ++differ[s];
      }
    }
    std::size_t best = MAX_SHIFT;
    for (std::size_t s = 0; s < SHIFTS; ++s)
      if (agree[s] > agree[best]) best = s;
    const std::uint32_t differ_here = differ[MAX_SHIFT];
    if (best != MAX_SHIFT && agree[best] >= SHIFT_AGREEING && differ_here >= SHIFT_AGREEING &&
        differ_here > SHIFT_RATIO * differ[best]) {
      shift[c] = static_cast<std::int64_t>(best) - MAX_SHIFT;
      any = true;
    }
  }
  // Each capture, where it now stands, against all the others not left
  // out, two at least.
  std::vector<bool> out(captures, false);
  std::size_t left = captures;
  for (const std::uint16_t c : order) {
    if (left < 3) break;
    std::uint32_t agree = 0, differ = 0;
    std::size_t looked = 0;
    for (std::size_t i = 0; i < records_.size() && looked < ALIGN_SAMPLE; ++i) {
      const CopyRecord r = records_[i];
      if (r.capture != c || !r.complete) continue;
      ++looked;
      int seen = 0;
      for (std::uint16_t d = 0; d < captures && seen < 2; ++d)
        if (d != c && !out[d]) seen = std::max(seen, crc_at(r.block + shift[c] - shift[d], d, r.crc));
      agree += seen == 2 ? 1 : 0;
      differ += seen == 1 ? 1 : 0;
    }
    if (differ < SHIFT_AGREEING || differ <= agree) continue;
    out[c] = true;
    --left;
    shift[c] = 0;
    moved.push_back(PassShift{c, 0, true});
  }
  if (!moved.empty()) {
    // Left out: their frames are unplaced, as after a break.
    GrowingList<CopyRecord> kept;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const CopyRecord r = records_[i];
      if (!out[r.capture]) {
        append(kept, r);
        continue;
      }
      ++notes_.unplaced;
      notes_.uncertain = true;
    }
    records_ = std::move(kept);
  }
  if (!any) return moved;
  std::int64_t low = INT64_MAX, high = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const CopyRecord r = records_[i];
    low = std::min(low, r.block + shift[r.capture]);
  }
  // Numbered again from the earliest block of any capture, as each was.
  for (std::size_t i = 0; i < records_.size(); ++i) {
    CopyRecord r = records_[i];
    r.block += shift[r.capture] - low;
    high = std::max(high, r.block);
    set_at(records_, i, r);
  }
  seen_ = high + 1;
  sort_list(records_, record_order);
  for (std::size_t c = 0; c < captures; ++c)
    if (shift[c] - low != 0) moved.push_back(PassShift{static_cast<std::uint16_t>(c), shift[c] - low});
  return moved;
}

#else
std::vector<PassShift> MergeLedger::align_passes() { return {}; }
#endif

#if BRAXCHK_OPEN_COPIES
// With records_ sorted: each open copy whose blocks leave one it can be.
void MergeLedger::place_open_copies() {
  std::vector<CopyRecord> found;
  for (const OpenCopy& open : open_) {
    std::int64_t only = -1;
    std::uint32_t possible = 0;
    bool only_has_good = false;
    for (std::uint32_t k = 0; k < open.count; ++k) {
      const std::int64_t b = open_blocks_[open.first + k];
      bool same = false, other = false;
      for (std::size_t i = first_of_block(b); i < records_.size(); ++i) {
        const CopyRecord r = records_[i];
        if (r.block != b) break;
        if (!r.good) continue;
        (r.hash == open.copy.hash && r.crc == open.copy.crc ? same : other) = true;
      }
      if (other && !same) continue;  // a pass has that block whole, and it is not this
      ++possible;
      only = b;
      only_has_good = same;
    }
    if (possible != 1 || only_has_good) continue;
    CopyRecord r = open.copy;
    r.block = only;
    set_rate(r, own_rate(r));  // no neighbours of its own among the records
    found.push_back(r);
  }
  open_.clear();
  open_blocks_.clear();
  if (found.empty()) return;
  for (const CopyRecord& r : found) append(records_, r);
  sort_list(records_, record_order);
}
#endif

// Whether good copy `r` of a block is one the records from `first` to
// `before` hold already, read from another file: a capture given twice, or
// a copy of one.  Another pass, or another loop in the same capture, has
// its frame elsewhere in its capture, or another line around it; the same
// capture twice has both the same, and confirms nothing.
bool MergeLedger::same_reading(std::size_t first, std::size_t before, const CopyRecord& r) const {
  for (std::size_t k = first; k < before; ++k) {
    const CopyRecord o = records_[k];
    if (o.good && o.capture != r.capture && o.bit_offset == r.bit_offset && rate_of(o) == rate_of(r)) return true;
  }
  return false;
}

namespace {

// What each capture gave of one block, the records from `first` to
// `end` (all of that block, in capture order).
void count_by_capture(const GrowingList<CopyRecord>& records, std::size_t first, std::size_t end, Summary& s) {
  for (std::size_t k = first; k < end;) {
    const std::uint16_t capture = records[k].capture;
    bool good = false;
    for (; k < end && records[k].capture == capture; ++k) good = good || records[k].good;
    if (s.by_capture.size() <= capture) s.by_capture.resize(std::size_t{capture} + 1);
    ++(good ? s.by_capture[capture].good : s.by_capture[capture].bad);
  }
}

}  // namespace

// Whether a merge gives the copies to combine and weigh: not in a build
// that does not combine (BRAXCHK_COMBINE=0, BRAXCHK.EXE), whose code for
// them would take room in its one code segment for nothing.
#if !defined(BRAXCHK_COMBINE) || BRAXCHK_COMBINE
constexpr bool GIVES_COPIES = true;
#else
constexpr bool GIVES_COPIES = false;
#endif

void MergeLedger::finish(std::int64_t blocks, Summary& s, GrowingList<CopyRecord>& chosen,
                         GrowingList<CopyRecord>* damaged, UnconfirmedSink* unconfirmed, Weighing* weighing) {
  prepare();
#if BRAXCHK_OPEN_COPIES
  place_open_copies();
#endif
  s = Summary{};
  s.blocks = blocks;
  s.any_good = notes_.any_good;
  s.breaks = notes_.breaks;
  s.first_break = notes_.first_break;
  s.unplaced = notes_.unplaced;
  s.refuted = notes_.refuted;
  s.uncertain = notes_.uncertain;
  chosen.clear();
  std::size_t i = 0;
  std::int64_t next = 0;  // the first block not yet accounted for
  while (i < records_.size()) {
    const std::int64_t b = records_[i].block;
    add_missing(s, next, b - 1);
    // Records are read by value: a record store hands out no pointers.
    CopyRecord kept{};
    bool any_kept = false;
    AgreeingCopies agreeing;
    const std::size_t first = i;
    bool differ = false, damaged_beside = false;
    Conflict conflict{};
    for (; i < records_.size(); ++i) {
      const CopyRecord r = records_[i];
      if (r.block != b) break;
      if (!r.good) {
        damaged_beside = damaged_beside || r.complete;
        continue;
      }
      if (!any_kept) {
        kept = r;
        any_kept = true;
        append(chosen, r);
        agreeing.add(rate_of(r));
      } else if (r.hash != kept.hash || r.crc != kept.crc) {
        if (!differ) conflict = Conflict{b, kept.capture, r.capture};
        differ = true;
        // The copies of the place may yet tell them apart (a good copy placed
        // by the other passes has no line bits to weigh).
        if (weighing == nullptr || !kept.complete) s.conflicts.push_back(Conflict{b, kept.capture, r.capture});
      } else if (!same_reading(first, i, r)) {
        agreeing.add(rate_of(r));
      }
    }
    if (b >= 0 && b < blocks) count_by_capture(records_, first, i, s);
    if (any_kept) {
      ++s.good;
      const Chance c = agreeing.chance();
      s.chances.add(c);
      // A lone good copy beside damaged ones is weighed whatever its chance:
      // a clean stretch of fill around it says little where the copies of
      // its own place were hit.
      const bool lone = agreeing.copies() == 1 || c > UNCONFIRMED_ABOVE;
      const bool weighed = GIVES_COPIES && weighing != nullptr && kept.complete && (differ || (lone && damaged_beside));
      if (weighed) {
        for (std::size_t k = first; k < i; ++k)
          if (records_[k].complete) append(weighing->copies, records_[k]);
        append(weighing->blocks, UnconfirmedBlock{b, agreeing.copies(), c, chosen.size() - 1, differ, conflict});
      }
      if (!weighed && unconfirmed != nullptr && c > UNCONFIRMED_ABOVE) unconfirmed->unconfirmed(b, agreeing.copies(), c);
    } else {
      ++s.bad;
      add_missing(s, b, b);
      if (b >= 0 && b < blocks) {
        std::size_t whole = 0;
        for (std::size_t k = first; k < i; ++k) whole += records_[k].complete ? 1 : 0;
        if (whole >= 2) ++s.combinable;
        if (GIVES_COPIES && whole >= 2 && damaged != nullptr)
          for (std::size_t k = first; k < i; ++k)
            if (records_[k].complete) append(*damaged, records_[k]);
      }
    }
    next = b + 1;
  }
  add_missing(s, next, blocks - 1);
  if (!chosen.empty()) {
    const CopyRecord last = chosen[chosen.size() - 1];
    if (last.block == blocks - 1) s.last_block_end = last.end;
  }
  release_list(records_);
}

}  // namespace braxel
