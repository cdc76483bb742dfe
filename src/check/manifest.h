#pragma once
// The sender's manifest: braxel's console output for the sent file (its
// banner, then one "CRC=%X" line per frame, with LF or CR LF line ends).
// It tells how many blocks were sent and the CRC of each.

#include <cstdint>
#include <vector>

#include "frame/byte_io.h"

namespace braxel {

enum class ManifestStatus {
  ok,
  read_failed,    // the source reported an error
  not_a_listing,  // no checksum line at all
};

// Reads a listing to its end and gives the CRC of each block in `crcs`, in
// block order.  Lines other than checksum lines (the banner, empty lines)
// are passed over; a checksum line is "CRC=" and one to four upper-case hex
// digits, as braxel prints them.
ManifestStatus read_manifest(ByteSource& source, std::vector<std::uint16_t>& crcs);

}  // namespace braxel
