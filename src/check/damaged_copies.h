#pragma once
// Blocks that no capture gave whole, rebuilt from their damaged copies: the
// copies' line bits read once more from their captures (one reading of each
// capture that holds any, in order, keeping only the bits of the copies'
// spans) and combined block by block (combine.h).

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

// The form of a capture's line bits that the scanner reads with `packing`.
LineForm line_form_of(BitPacking packing);

// Rebuilds what it can of the blocks whose copies `damaged` holds (whole
// copies, in block order, as MergeLedger::finish() gives them), the
// captures named by `captures` opened through `files` and their line bits
// read in `form`, decoded as `scans` says (each capture's line coding; the
// copies combined are of the coding most of them share), each block
// checked against the manifest's CRC for its place where `manifest` is
// given.  Appends the
// blocks rebuilt to `out`, in block order.  A block with good copies among
// its copies is decided from all of them (decide_block) and appended when
// decided or in conflict; one with none, when combining rebuilt it.  read_failed: a capture could
// not be opened or read again (`failed` names it).
DamagedStatus rebuild_damaged(const std::vector<CopyRecord>& damaged, const std::vector<std::string>& captures,
                              const InputFiles& files, LineForm form, const std::vector<ScanOptions>& scans,
                              const ManifestCrcs* manifest,
                              std::uint8_t* buf, std::vector<RebuiltBlock>& out, std::size_t& failed);

}  // namespace braxel::check
