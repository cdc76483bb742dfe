#pragma once
// Blocks that no capture gave whole, rebuilt from their damaged copies: the
// copies' line bits read once more from their captures, keeping only the
// bits of the copies' spans, and combined block by block (combine.h).
//
// The copies are taken a batch of blocks at a time, so that the memory
// they take does not grow with the captures: each capture is read forward
// once for the whole run (again from its start only where a batch wants a
// copy it has passed, as in a capture that holds the file more than once),
// and a hard copy is held packed, a bit a line bit.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "check/capture_read.h"
#include "check/combine.h"
#include "check/confidence.h"
#include "check/ledger.h"
#include "check/manifest.h"
#include "frame/frame_scanner.h"

namespace braxel::check {

struct RebuiltBlock {
  std::int64_t block;
  unsigned copies;        // the damaged copies combined
  unsigned bits_changed;  // line bits set otherwise than the copies' decision
  std::uint16_t crc;
  std::array<std::uint8_t, BLOCK_LEN> data;
  Chance wrong;  // that it is wrong: the other candidates' share of the evidence, plus the
                 // chance that the true block is none of them (combine.h, decide_block)
  // Where good copies were among the copies: the block decided, or a
  // conflict (two good copies that differ, which the copies cannot tell
  // apart; `data` is then the likelier).
  DecideOutcome outcome;
};

enum class DamagedStatus { ok, read_failed };

// Hears of each block rebuilt, in block order.
class RebuiltSink {
 public:
  virtual ~RebuiltSink() = default;
  virtual void rebuilt(const RebuiltBlock& block) = 0;
};

// The line bits of a batch of copies held at once: 1 MiB, 2,000 hard
// copies or 250 soft ones.  More gains nothing: the memory is used again
// batch after batch, and a larger batch only takes longer to touch first.
#ifndef BRAXCHK_DAMAGED_BATCH_BYTES
#define BRAXCHK_DAMAGED_BATCH_BYTES (1u << 20)
#endif
inline constexpr std::size_t DAMAGED_BATCH_BYTES = BRAXCHK_DAMAGED_BATCH_BYTES;

// The captures of a merge as their damaged copies are read again: their
// names (a copy's `capture` is its index here), opened through `files`,
// their line bits in `form`, each decoded as its scan says (its line
// coding), and the manifest's CRCs where there is one.  All must outlive
// the rebuilding.
struct CaptureSet {
  const std::vector<std::string>& names;
  const InputFiles& files;
  LineForm form;
  const std::vector<ScanOptions>& scans;
  const ManifestCrcs* manifest = nullptr;
  // The most the copies' line bits of one batch may take (one block's
  // copies always go in a batch, however many).
  std::size_t batch_bytes = DAMAGED_BATCH_BYTES;
};

// A block's chance of being wrong when a search of `candidates` that
// missed the true block with chance `miss` gave it: were it wrong, the true
// block was missed and one of the candidates passed the CRC by chance.
Chance rebuilt_wrong_chance(double miss, std::uint32_t candidates);

// Rebuilds what it can of the blocks whose copies `damaged` holds (whole
// but bad copies, and good ones where a place is decided from all of its
// copies, in block order, as MergeLedger::finish() gives them), from the
// captures of `set`, reading through `buf` (CAPTURE_READ_LEN bytes).  The
// copies combined for a block are those of the line coding most of them
// have, and of its first copy's bit order; each block is checked against
// the manifest's CRC for its place.  Gives the blocks rebuilt to `out`,
// in block order.  A block with good copies among its copies is decided
// from all of them (decide_block) and given when decided or in
// conflict; one with none, when combining rebuilt it.  read_failed: a
// capture could not be opened or read again (`failed` is its index).
// Each block goes to `out` as it is made, and the copies are read from
// the list forward: a rebuild holds neither in memory.
DamagedStatus rebuild_damaged(const GrowingList<CopyRecord>& damaged, const CaptureSet& set, std::uint8_t* buf,
                              RebuiltSink& out, std::size_t& failed);
// The same, of copies in a std::vector, the blocks appended to `out`.
DamagedStatus rebuild_damaged(const std::vector<CopyRecord>& damaged, const CaptureSet& set, std::uint8_t* buf,
                              std::vector<RebuiltBlock>& out, std::size_t& failed);

}  // namespace braxel::check
