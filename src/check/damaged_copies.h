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
  Chance wrong;  // that it is wrong: at most the chance that the search missed the true
                 // block, times the candidates tried, times 2^-16
};

enum class DamagedStatus { ok, read_failed };

// The form of a capture's line bits that the scanner reads with `packing`.
LineForm line_form_of(BitPacking packing);

// Rebuilds what it can of the blocks whose copies `damaged` holds (whole
// but bad copies, in block order, as MergeLedger::finish() gives them), the
// captures named by `captures` opened through `files` and their line bits
// read in `form`, decoded as `scans` says (each capture's line coding; the
// copies combined are of the coding most of them share), each block
// checked against the manifest's CRC for its place where `manifest` is
// given.  Appends the
// blocks rebuilt to `out`, in block order.  read_failed: a capture could
// not be opened or read again (`failed` names it).
DamagedStatus rebuild_damaged(const std::vector<CopyRecord>& damaged, const std::vector<std::string>& captures,
                              const InputFiles& files, LineForm form, const std::vector<ScanOptions>& scans,
                              const ManifestCrcs* manifest,
                              std::uint8_t* buf, std::vector<RebuiltBlock>& out, std::size_t& failed);

}  // namespace braxel::check
