#pragma once
// The transmit file: a plain sequence of 768-byte frames, no header, no
// trailer.  Each frame is a fill-byte preamble, the sync word, one 512-byte
// data block of the input (the last one zero-padded), the block CRC high byte
// first, and a fill-byte postamble.

#include <array>
#include <cstddef>
#include <cstdint>

namespace braxel {

inline constexpr std::uint8_t FRAME_FILL = 0x50;
inline constexpr std::size_t PREAMBLE_LEN = 100;
inline constexpr std::array<std::uint8_t, 4> FRAME_SYNC = {0x39, 0x15, 0xED, 0x30};
inline constexpr std::size_t BLOCK_LEN = 512;
inline constexpr std::size_t CRC_LEN = 2;
inline constexpr std::size_t POSTAMBLE_LEN = 150;
inline constexpr std::size_t FRAME_LEN =
    PREAMBLE_LEN + FRAME_SYNC.size() + BLOCK_LEN + CRC_LEN + POSTAMBLE_LEN;
static_assert(FRAME_LEN == 768);

inline constexpr std::size_t SYNC_OFFSET = PREAMBLE_LEN;
inline constexpr std::size_t BLOCK_OFFSET = SYNC_OFFSET + FRAME_SYNC.size();
inline constexpr std::size_t CRC_OFFSET = BLOCK_OFFSET + BLOCK_LEN;
inline constexpr std::size_t POSTAMBLE_OFFSET = CRC_OFFSET + CRC_LEN;

// Stands for an input whose length the file system cannot tell in advance
// (a pipe, a character device): such an input is framed up to its end.
inline constexpr std::uint64_t LENGTH_UNKNOWN = ~std::uint64_t{0};

// Number of frames for an input of `length` bytes: at least one, even for an
// empty input.
constexpr std::uint64_t frame_count(std::uint64_t length) noexcept {
  return length == 0 ? 1 : (length - 1) / BLOCK_LEN + 1;
}

// Where input bytes come from.  read() fills at most `n` bytes of `buf` and
// returns how many it gave, 0 only at the end of the input, or -1 when the
// read failed.  It may give fewer bytes than asked for at any time.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) = 0;

  // One piece of a scattered read.
  struct Span {
    std::uint8_t* data;
    std::size_t size;
  };
  // Like read() into the `count` spans laid end to end: fills them in turn
  // and returns the total it gave, 0 only at the end of the input (or when
  // the spans hold nothing), -1 when the read failed; it may stop anywhere,
  // even inside a span.  Lets the writer read straight into its frames.
  // By default this reads into the first non-empty span only.
  virtual std::ptrdiff_t read_scattered(const Span* spans, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (spans[i].size > 0) return read(spans[i].data, spans[i].size);
    return 0;
  }
};

// Where bytes go.  write() takes all `n` bytes or returns false.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool write(const std::uint8_t* buf, std::size_t n) = 0;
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
// frame, in frame order.  Reads, frame writes and lines all go out in large
// pieces; memory use does not depend on the length.  Stops at the first
// failure and says which one; what was written before it is not taken back.
FrameStatus write_frames(ByteSource& input, ByteSink& output, std::uint64_t length,
                         ByteSink& console);

}  // namespace braxel
