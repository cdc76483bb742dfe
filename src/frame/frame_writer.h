#pragma once
// The frame writer: the input cut into blocks, each framed as
// frame/frame_format.h lays it out, a round of frames at a time.

#include <cstddef>
#include <cstdint>

#include "frame/byte_io.h"
#include "frame/frame_format.h"

namespace braxel {

// Blocks framed per round.  The build may set it per platform: large rounds
// make large reads and writes (256 blocks: 128 KiB in, 192 KiB out, still in
// cache), while a small-memory platform needs the round to fit beside the
// program.
#ifndef BRAXEL_ROUND_BLOCKS
#define BRAXEL_ROUND_BLOCKS 256
#endif
inline constexpr std::size_t ROUND_BLOCKS = BRAXEL_ROUND_BLOCKS;
static_assert(ROUND_BLOCKS >= 1);

inline constexpr std::size_t CRC_LINE_MAX = sizeof("CRC=FFFF\n") - 1;

// The memory write_frames works in: one round of frames and their checksum
// lines.  Its contents need no initialising.
struct FrameBuffers {
  std::uint8_t out[ROUND_BLOCKS * FRAME_LEN];
  std::uint8_t lines[ROUND_BLOCKS * CRC_LINE_MAX];
};

enum class FrameStatus {
  ok,
  read_failed,     // the input reported an error before `length` bytes
  input_short,     // the input ended before `length` bytes
  output_failed,   // the output refused a write
  console_failed,  // the console refused a checksum line
};

// Frames the input.  Reads exactly `length` bytes from `input` (never more;
// with LENGTH_UNKNOWN, everything up to its end), writes frame_count() frames
// to `output` in file order, and gives `console` one "CRC=%X\n" line per
// frame, in frame order.  Reads, frame writes and lines all go out a round at
// a time, in `buffers`; memory use does not depend on the length.  Stops at
// the first failure and says which one; what was written before it is not
// taken back.
FrameStatus write_frames(ByteSource& input, ByteSink& output, std::uint64_t length,
                         ByteSink& console, FrameBuffers& buffers);

// The same with buffers of its own, for callers that need not take the
// memory before the run starts.  Throws std::bad_alloc when there is none.
FrameStatus write_frames(ByteSource& input, ByteSink& output, std::uint64_t length,
                         ByteSink& console);

}  // namespace braxel
