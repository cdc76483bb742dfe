#include "check/manifest.h"

#include <cstddef>

namespace braxel {
namespace {

// The longest line that can still be a checksum line: "CRC=FFFF\r".
constexpr std::size_t LINE_ROOM = 9;

int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when `line` (`n` bytes, line end removed) is a checksum line.
bool parse_line(const std::uint8_t* line, std::size_t n, std::uint16_t& crc) {
  if (n > 0 && line[n - 1] == '\r') --n;
  if (n < 5 || n > 8 || line[0] != 'C' || line[1] != 'R' || line[2] != 'C' || line[3] != '=')
    return false;
  unsigned value = 0;
  for (std::size_t i = 4; i < n; ++i) {
    const int d = hex_digit(line[i]);
    if (d < 0) return false;
    value = value << 4 | static_cast<unsigned>(d);
  }
  crc = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

ManifestStatus read_manifest(ByteSource& source, ManifestCrcs& crcs) {
  crcs.clear();
  std::uint8_t buf[512];
  std::uint8_t line[LINE_ROOM];
  std::size_t used = 0;
  bool too_long = false;
  bool full = false;
  const auto end_line = [&] {
    std::uint16_t crc;
    if (!too_long && parse_line(line, used, crc) && !crcs.push_back(crc)) full = true;
    used = 0;
    too_long = false;
  };
  for (;;) {
    const std::ptrdiff_t got = source.read(buf, sizeof buf);
    if (got < 0) return ManifestStatus::read_failed;
    if (got == 0) break;
    for (std::ptrdiff_t i = 0; i < got; ++i) {
      if (buf[i] == '\n') {
        end_line();
        if (full) return ManifestStatus::no_memory;
      } else if (used < LINE_ROOM) {
        line[used++] = buf[i];
      } else {
        too_long = true;
      }
    }
  }
  // A listing cut short may lack its last line end.
  if (used > 0) end_line();
  if (full) return ManifestStatus::no_memory;
  return crcs.empty() ? ManifestStatus::not_a_listing : ManifestStatus::ok;
}

}  // namespace braxel
