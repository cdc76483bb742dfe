#pragma once
// What the captures gave, block by block: which blocks came through good,
// which only bad, which not at all, whether good copies disagree, and the
// rebuilt file.  Two forms: StreamLedger for one capture whose blocks come
// in order, which writes the file as it goes in fixed memory, and
// MergeLedger for several passes, which keeps a few bytes per frame and
// leaves the writing to a second read of the captures.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/build_features.h"
#include "check/confidence.h"
#include "check/numbering.h"
#include "check/record_store.h"
#include "frame/byte_io.h"
#include "frame/frame_writer.h"

namespace braxel {

struct BlockRange {
  std::int64_t first;
  std::int64_t last;  // inclusive
};

// A block whose good copies differ.
struct Conflict {
  std::int64_t block;
  std::uint16_t capture;        // the capture of the copy kept
  std::uint16_t other_capture;  // the capture of a copy that differs
};

// A break in one capture's frame spacing: where the run after it starts.
struct SpacingBreak {
  std::uint16_t capture;
  std::uint64_t bit_offset;  // of the first frame after it
  std::int64_t lost_bits;    // see PlacedFrame::lost_bits
};

// What one capture of a merge gave of the file's blocks: `good` had a good
// frame in it, `bad` only damaged ones, the rest of the file's blocks none.
struct CaptureBlocks {
  std::int64_t good = 0;
  std::int64_t bad = 0;
};

struct CopyRecord;

struct Summary {
  std::int64_t blocks = 0;  // the file's blocks: 0 .. blocks - 1
  std::int64_t good = 0;    // blocks with a good frame
  std::int64_t bad = 0;     // blocks with frames, none of them good
  // Blocks with no good frame, bad ones among them: as many ranges as a
  // capture has separate stretches of them, so in the record store where
  // the build keeps lists there.
  GrowingList<BlockRange> missing;
  std::vector<Conflict> conflicts;
  // Each capture's share, in a merge (by capture; none past the last
  // capture that had a frame of the file's blocks).
  std::vector<CaptureBlocks> by_capture;
  bool any_good = false;  // a good frame anywhere, in the file's blocks or not
  // Breaks in the spacing, and the first of them (each frame after one
  // says where it is and what it lost: PlacedFrame::after_break).
  std::int64_t breaks = 0;
  SpacingBreak first_break{};
  std::int64_t unplaced = 0;  // frames no evidence placed (PlacedFrame::placed false)
  std::int64_t refuted = 0;   // good frames the manifest refutes, counted bad
  // Frames went unplaced where nothing bounds the file (no manifest): its
  // blocks after a break are not known, and the file cannot be complete.
  bool uncertain = false;
  // The bytes the original can have had: 1 + the place of the last nonzero
  // byte of the last block (0 when it is all zeros), or -1 when that block
  // has no good frame.
  int last_block_end = -1;

  // Blocks rebuilt: from damaged copies combined, and frames whose CRC field
  // alone was hit (their block has the manifest's CRC); they count as good.
  std::int64_t combined = 0;
  std::int64_t crc_field_mended = 0;
  // Blocks with no good copy but two or more whole damaged ones: what
  // combining works on, and, in a build that does not combine, what it
  // leaves missing that another could rebuild.
  std::int64_t combinable = 0;
  bool combining = true;  // whether this build combined them
  // Good blocks more likely than 1e-6 to be wrong (UNCONFIRMED_ABOVE), and
  // the chance that the file holds a wrong block: the sum over its good
  // blocks (a complete file above 1 in 1,000 is not confirmed).
  BlockChances chances;

  std::int64_t missing_count() const;
  // The blocks of `copies` (in block order), missing until now, came good:
  // the ranges gone through once, as many blocks as there are.
  void found(const GrowingList<CopyRecord>& copies);
  bool complete() const { return blocks > 0 && missing.empty() && !uncertain; }
  // The range of lengths the original can have: real trailing zeros look
  // like padding, and a missing last block could have held anything.
  std::uint64_t length_min() const;
  std::uint64_t length_max() const { return static_cast<std::uint64_t>(blocks) * BLOCK_LEN; }
};

// Sorts `n` items at `items` by `less`: a shell sort, in place and small,
// quick enough for the few hundred thousand records of a large merge, whose
// records come nearly in order already (each pass in its block order).
template <typename T, typename Less>
void sort_records(T* items, std::size_t n, Less less) {
  // Gaps of 3k + 1 (Knuth), largest first.
  std::size_t gap = 1;
  while (gap < n / 9) gap = gap * 3 + 1;
  for (; gap > 0; gap /= 3) {
    for (std::size_t i = gap; i < n; ++i) {
      T item = items[i];
      std::size_t j = i;
      for (; j >= gap && less(item, items[j - gap]); j -= gap) items[j] = items[j - gap];
      items[j] = item;
    }
  }
}

// A plain build's GrowingList sorted so (record_store.h has the other).
template <typename T, typename Less>
void sort_list(std::vector<T>& list, Less less) {
  sort_records(list.data(), list.size(), less);
}

// 1 + the place of the last nonzero byte of `block`, 0 if all are zero.
int block_end(const std::uint8_t* block);

// A short fingerprint of a block's content, to tell copies apart: it sees
// every bit of the block, 64 at a time.
std::uint32_t block_hash(const std::uint8_t* block);

// What every ledger notes of a frame before it looks at its block: whether
// it was good, placed, refuted, the first after a break.  False when the
// frame has no place for a ledger to take it to.
bool note_frame(Summary& s, const PlacedFrame& frame, std::uint16_t capture, std::int64_t limit);

// One capture, frames in increasing block order.  With `output`, writes
// block k at offset 512 k (512 zero bytes for a block with no good frame),
// holding back only the latest block, which a later frame may still give.
// Blocks below 0 are passed over, and so are those from `limit` on (the
// manifest's count) when a limit is given (>= 0).
class StreamLedger {
 public:
  StreamLedger(ByteSink* output, std::int64_t limit);

  enum class Take { ok, out_of_order, write_failed };
  // Takes the next frame.  out_of_order: its block lies below one taken
  // already, and this ledger can go no further.
  Take take(const PlacedFrame& frame);
  // All frames are in: `blocks` (at least the blocks seen, see seen_blocks())
  // is the file's block count.  Writes the blocks still due and fills in
  // `summary`; false if the output refused a write.
  bool finish(std::int64_t blocks, Summary& summary);
  // 1 + the highest block taken.
  std::int64_t seen_blocks() const { return latest_ + 1; }

 private:
  bool flush_latest();
  bool pass_over(std::int64_t upto);
  bool write_zeros();
  void count_missing(std::int64_t first, std::int64_t last);

  ByteSink* output_;
  std::int64_t limit_;
  std::int64_t latest_ = -1;  // the block held back, -1 before the first
  bool latest_good_ = false;
  bool written_ = true;  // the latest block has gone out (or there is none)
  std::array<std::uint8_t, BLOCK_LEN> data_{};
  Summary summary_;
};

// One frame's record for merging passes.
struct CopyRecord {
  std::int64_t block;
  std::uint64_t bit_offset;  // of its sync word in its capture (see ScannedFrame)
  std::uint32_t ordinal;  // its place in its capture's scan
  std::uint32_t hash;     // block_hash() of a good copy
  std::uint16_t crc;      // the CRC field the copy carries (a damaged one's as received)
  std::uint16_t capture;
  std::int16_t end;       // block_end() of a good copy
  // The fill counted before the frame: its wrong bits in sixths of a line
  // error (fill_sixths()) and the bits counted.  finish() puts in their
  // place the line's error rate around the frame (rate_parts(), high half
  // first), pooled over its neighbours in its capture.
  std::uint16_t fill_sixths;
  std::uint16_t fill_known;
  bool good;
  bool complete;          // the capture holds its block and CRC
  bool inverted;          // as found: Polarity::inverted
  bool lsb_first;         // as found: BitOrder::lsb_first
};

// Whether a merge places open copies by the other passes (see MergeLedger):
// not in a build whose memory holds no merge of passes.
#ifndef BRAXCHK_OPEN_COPIES
#define BRAXCHK_OPEN_COPIES 1
#endif

// Hears of each good block that a merge finds unconfirmed.
class UnconfirmedSink {
 public:
  virtual ~UnconfirmedSink() = default;
  virtual void unconfirmed(std::int64_t block, unsigned copies, Chance chance) = 0;
};

// A copy's line error rate around it, once MergeLedger::finish() has put it
// in the record.
Chance copy_rate(const CopyRecord& r);

// A good block the copies of its place are still to decide: it has damaged
// copies beside one good copy, or beside good copies whose chance of being
// wrong (from its `copies` good copies that agree) is above
// UNCONFIRMED_ABOVE; or its good copies differ (`conflict` the first pair
// found).  `chosen` is its place among the chosen copies.
struct UnconfirmedBlock {
  std::int64_t block;
  unsigned copies;
  Chance chance;
  std::size_t chosen = 0;
  bool differ = false;
  Conflict conflict{};
};

// The good blocks to decide from all of their copies, which may confirm,
// refute or settle them: the blocks in block order, and for each in
// `copies` all of its whole copies, good and damaged.
struct Weighing {
#if BRAXCHK_LISTS_IN_STORE
  // BRAXCHK.EXE does not combine, and never fills them: the smaller code.
  std::vector<UnconfirmedBlock> blocks;
  std::vector<CopyRecord> copies;
#else
  GrowingList<UnconfirmedBlock> blocks;
  GrowingList<CopyRecord> copies;
#endif
};

// A capture whose numbering the other passes' copies contradict: its frames
// agree with theirs `shift` places on, and are numbered so; or, where no
// place near explains them, `unplaced` (left out of the merge).
struct PassShift {
  std::uint16_t capture;
  std::int64_t shift;
  bool unplaced = false;
};

// Several captures, frames in any order.  Keeps one record per frame.  A
// good copy whose capture left its place open between a few blocks is
// placed by the other passes: at the one of those blocks where no pass
// has a good copy that differs from it, if that block has no good copy yet.
class MergeLedger {
 public:
  explicit MergeLedger(std::int64_t limit) : limit_(limit) {}
  void take(const PlacedFrame& frame, std::uint16_t capture);
  // 1 + the highest block taken.
  std::int64_t seen_blocks() const { return seen_; }
  // All frames are in, and no manifest placed them: each capture numbered
  // from its earliest frame found, a pass that lost its first frames (a
  // recording begun late) is numbered off by as many.  Its copies tell:
  // the CRC fields they carry (16 bits of each, whole in most damaged
  // copies too) agree with the other passes' at the places they share, at
  // the line's rate, and one place over only by chance.  A capture whose
  // fields agree far more often some places over (up to MAX_SHIFT) than
  // where it stands is renumbered by that many, the one with the most
  // copies standing as it is; the numbers then start again from the
  // earliest block of any.  One whose copies mostly differ from two
  // passes' or more where it stands, and that no such place explains, is
  // left out, its frames unplaced.  Gives the captures renumbered or left out.  Called before
  // seen_blocks() is read for finish().
  static constexpr std::int64_t MAX_SHIFT = 4;
  std::vector<PassShift> align_passes();
  // All frames are in: fills in `summary` for a file of `blocks` blocks and
  // gives in `chosen` the good copy kept for each good block, in block
  // order (from the first capture that has one).
  // With `damaged`, also gives there, in block order, the whole but bad
  // copies of every block that has two or more of them and no good one:
  // what combining can rebuild it from.
  // Each good block's chance of being wrong, from the rates of its copies
  // that agree (AgreeingCopies), goes into the summary's sums, and to
  // `unconfirmed` where it is above UNCONFIRMED_ABOVE.  A copy's rate is
  // the fill of the RATE_NEIGHBOURS frames of its capture on either side
  // of it, its own among them: unlike a reading that goes along, a merge
  // can look ahead, and judges a capture's first frames as well as the rest.
  // With `weighing`, a block with damaged copies beside a lone or
  // unconfirmed good copy, and a block whose good copies differ, go there instead of to `unconfirmed` and the
  // summary's conflicts (the chance of the copy kept is in the summary's
  // sums meanwhile).
  static constexpr std::size_t RATE_NEIGHBOURS = FillWindow::FRAMES / 2;
  void finish(std::int64_t blocks, Summary& summary, GrowingList<CopyRecord>& chosen,
              GrowingList<CopyRecord>* damaged = nullptr, UnconfirmedSink* unconfirmed = nullptr,
              Weighing* weighing = nullptr);

 private:
  std::int64_t limit_;
  void rate_records();
  void prepare();
  bool same_reading(std::size_t first, std::size_t before, const CopyRecord& r) const;
  std::size_t first_of_block(std::int64_t block) const;
  int crc_at(std::int64_t block, std::uint16_t capture, std::uint16_t crc) const;
#if BRAXCHK_OPEN_COPIES
  void place_open_copies();
#endif

  std::int64_t seen_ = 0;
  bool prepared_ = false;  // records_ rated and sorted
  Summary notes_;  // what note_frame() gathers
  GrowingList<CopyRecord> records_;  // one per frame of every pass
#if BRAXCHK_OPEN_COPIES
  // Good copies whose capture left their place open: each with the blocks
  // it can be (open_blocks_[first .. first + count)).
  struct OpenCopy {
    CopyRecord copy;
    std::uint32_t first;
    std::uint32_t count;
  };
  std::vector<OpenCopy> open_;
  std::vector<std::int64_t> open_blocks_;
#endif
};

}  // namespace braxel
