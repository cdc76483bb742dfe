#include "frame/frame_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "frame/block_crc.h"
#include "frame/number_text.h"

namespace braxel {
namespace {

constexpr std::size_t ROUND_IN = ROUND_BLOCKS * BLOCK_LEN;

// The fixed parts of a frame never change, so they are laid down once for
// every frame slot and only block and CRC are written per frame.
void lay_fixed_parts(std::uint8_t* out) {
  for (std::size_t f = 0; f < ROUND_BLOCKS; ++f) {
    std::uint8_t* frame = out + f * FRAME_LEN;
    std::memset(frame, FRAME_FILL, PREAMBLE_LEN);
    std::memcpy(frame + SYNC_OFFSET, FRAME_SYNC.data(), FRAME_SYNC.size());
    std::memset(frame + POSTAMBLE_OFFSET, FRAME_FILL, POSTAMBLE_LEN);
  }
}

// "CRC=%X\n" without printf.  Writes up to CRC_LINE_MAX bytes whatever the
// length, so `line` needs that much room.
std::size_t format_crc_line(std::uint8_t* line, std::uint16_t crc) {
  std::memcpy(line, "CRC=", 4);
  const std::size_t n = crc_hex(reinterpret_cast<char*>(line + 4), crc);
  line[4 + n] = '\n';
  return n + 5;
}

enum class Fill { ok, failed };

// Reads up to `want` bytes straight into the block slots of consecutive
// frames at `out`, until all are in or the input ends; `got` tells how far.
// The input goes where it belongs at once: no copy from a read buffer.
Fill fill(ByteSource& input, std::uint8_t* out, std::size_t want, std::size_t& got) {
  ByteSource::Span spans[ROUND_BLOCKS];
  std::size_t count = 0;
  for (std::size_t start = 0; start < want; start += BLOCK_LEN, ++count)
    spans[count] = {out + count * FRAME_LEN + BLOCK_OFFSET, std::min(BLOCK_LEN, want - start)};
  got = 0;
  std::size_t next = 0;  // first span not yet full
  while (got < want) {
    const std::ptrdiff_t n = input.read_scattered(spans + next, count - next);
    if (n < 0) return Fill::failed;
    if (n == 0) break;
    auto left = std::min(static_cast<std::size_t>(n), want - got);
    got += left;
    while (left > 0 && left >= spans[next].size) left -= spans[next++].size;
    if (left > 0) {
      spans[next].data += left;
      spans[next].size -= left;
    }
  }
  return Fill::ok;
}

}  // namespace

FrameStatus write_frames(ByteSource& input, ByteSink& output, std::uint64_t length,
                         ByteSink& console, FrameBuffers& buffers) {
  lay_fixed_parts(buffers.out);
  const bool known = length != LENGTH_UNKNOWN;
  std::uint64_t remaining = length;
  bool first = true;
  for (;;) {
    const std::size_t want = known ? static_cast<std::size_t>(std::min<std::uint64_t>(remaining, ROUND_IN))
                                   : ROUND_IN;
    std::size_t got = 0;
    if (fill(input, buffers.out, want, got) == Fill::failed) return FrameStatus::read_failed;
    if (got < want && known) return FrameStatus::input_short;
    if (got == 0 && !first) break;

    const auto frames = static_cast<std::size_t>(frame_count(got));
    std::size_t line_bytes = 0;
    for (std::size_t f = 0; f < frames; ++f) {
      std::uint8_t* frame = buffers.out + f * FRAME_LEN;
      std::uint8_t* block = frame + BLOCK_OFFSET;
      const std::size_t start = f * BLOCK_LEN;
      const std::size_t take = std::min(BLOCK_LEN, got - std::min(got, start));
      if (take < BLOCK_LEN) std::memset(block + take, 0, BLOCK_LEN - take);
      const std::uint16_t crc = block_crc_update(CRC_INIT, block, BLOCK_LEN);
      frame[CRC_OFFSET] = static_cast<std::uint8_t>(crc >> 8);
      frame[CRC_OFFSET + 1] = static_cast<std::uint8_t>(crc & 0xFF);
      line_bytes += format_crc_line(buffers.lines + line_bytes, crc);
    }
    if (!output.write(buffers.out, frames * FRAME_LEN)) return FrameStatus::output_failed;
    if (!console.write(buffers.lines, line_bytes)) return FrameStatus::console_failed;

    first = false;
    if (known) {
      remaining -= got;
      if (remaining == 0) break;
    } else if (got < want) {
      break;
    }
  }
  return FrameStatus::ok;
}

FrameStatus write_frames(ByteSource& input, ByteSink& output, std::uint64_t length,
                         ByteSink& console) {
  // Not zeroed: every byte that goes out is laid down or read first.
  const auto buffers = std::make_unique_for_overwrite<FrameBuffers>();
  return write_frames(input, output, length, console, *buffers);
}

}  // namespace braxel
