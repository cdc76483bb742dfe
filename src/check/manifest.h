#pragma once
// The sender's manifest: braxel's console output for the sent file (its
// banner, then one "CRC=%X" line per frame, with LF or CR LF line ends).
// It tells how many blocks were sent and the CRC of each.

#include <cstdint>

#include "check/record_store.h"
#include "frame/byte_io.h"

namespace braxel {

// The CRC of each block, in block order: in the record store, as a file of
// 64 Ki blocks (32 MiB) has as many lines, more than BRAXCHK.EXE's own
// segment holds.
using ManifestCrcs = Records<std::uint16_t>;

enum class ManifestStatus {
  ok,
  read_failed,    // the source reported an error
  not_a_listing,  // no checksum line at all
  no_memory,      // more lines than the memory holds
};

// Reads a listing to its end and gives the CRC of each block in `crcs`, in
// block order.  Lines other than checksum lines (the banner, empty lines)
// are passed over; a checksum line is "CRC=" and one to four upper-case hex
// digits, as braxel prints them.
ManifestStatus read_manifest(ByteSource& source, ManifestCrcs& crcs);

}  // namespace braxel
