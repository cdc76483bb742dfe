#pragma once
// The rebuilt file on its way to its output: gathered into large writes,
// and cut, or filled out with zeros, to a length given by the user.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/byte_io.h"
#include "frame/frame_writer.h"

// Output bytes gathered before a write.
#ifndef BRAXCHK_WRITE_LEN
#define BRAXCHK_WRITE_LEN (128 * 1024)
#endif

namespace braxel {

inline constexpr std::size_t REBUILT_WRITE_LEN = BRAXCHK_WRITE_LEN;

// A block's bytes, as a list holds them.
using BlockBytes = std::array<std::uint8_t, BLOCK_LEN>;

// A block of zeros: what the rebuilt file holds where no good copy came.
inline constexpr std::uint8_t ZERO_BLOCK[BLOCK_LEN] = {};

// Memory for reads and writes that starts on a cache-line boundary: the
// kernel copies to and from memory that does not at up to a third of the
// speed (384 MiB read from tmpfs into a buffer 16 bytes off a line: 0.20 s
// against 0.07 s; AMD EPYC, 15 vCPU, 2026-12-23), and new[] gives no such
// promise.
class IoBuffer {
 public:
  explicit IoBuffer(std::size_t size) : store_(new std::uint8_t[size + LINE]) {}
  std::uint8_t* get() const {
    const auto misfit = reinterpret_cast<std::uintptr_t>(store_.get()) % LINE;
    return store_.get() + (misfit == 0 ? 0 : LINE - misfit);
  }

 private:
  static constexpr std::size_t LINE = 64;
  std::unique_ptr<std::uint8_t[]> store_;
};

// Writes to `out` in pieces of REBUILT_WRITE_LEN.  With `cut`, the file is
// exactly `length` bytes: what goes past it is dropped, and finish() fills
// up to it with zeros.  Each call is false when `out` refused a write it
// made.
class Rebuilt final : public ByteSink {
 public:
  Rebuilt(ByteSink& out, bool cut, std::uint64_t length)
      : out_(out), cut_(cut), length_(length), buf_(REBUILT_WRITE_LEN) {}

  bool write(const std::uint8_t* data, std::size_t n) override;
  // `count` blocks of zeros, for blocks no good copy came for.
  bool zero_blocks(std::int64_t count);
  // Fills up to the length asked for and writes out what is gathered.
  bool finish();

 private:
  bool push();

  ByteSink& out_;
  bool cut_;
  std::uint64_t length_;
  std::uint64_t written_ = 0;
  IoBuffer buf_;
  std::size_t used_ = 0;
};

}  // namespace braxel
