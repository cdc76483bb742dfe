#pragma once
// The core's view of input and output: where bytes come from and where they
// go.  The platform units implement these over their files and consoles; the
// tests and the fuzz target over memory.

#include <cstddef>
#include <cstdint>

namespace braxel {

// Stands for an input whose length the file system cannot tell in advance
// (a pipe, a character device): such an input is framed up to its end.
inline constexpr std::uint64_t LENGTH_UNKNOWN = ~std::uint64_t{0};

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

}  // namespace braxel
