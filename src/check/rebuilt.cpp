/*
 * Bytes from write() collect in buf_ and reach out_ through push() each time REBUILT_WRITE_LEN of
 * them are there; finish() must come last, or the tail stays in the buffer.
 */
#include "check/rebuilt.h"

#include <algorithm>
#include <cstring>

namespace braxel {

bool Rebuilt::write(const std::uint8_t* data, std::size_t n) {
  if (cut_) {
    if (written_ >= length_) return true;
    // With length_ 1000 and written_ 900, a write of 300 keeps 100.
    if (n > length_ - written_) n = static_cast<std::size_t>(length_ - written_);
  }
  written_ += n;
  while (n > 0) {
    const std::size_t take = std::min(n, REBUILT_WRITE_LEN - used_);
    std::memcpy(buf_.get() + used_, data, take);
    used_ += take;
    data += take;
    n -= take;
    if (used_ == REBUILT_WRITE_LEN && !push()) return false;
  }
  return true;
}

bool Rebuilt::zero_blocks(std::int64_t count) {
  for (; count > 0; --count)
    if (!write(ZERO_BLOCK, BLOCK_LEN)) return false;
  return true;
}

bool Rebuilt::finish() {
  while (cut_ && written_ < length_) {
    const std::uint64_t left = length_ - written_;
    if (!write(ZERO_BLOCK, left < BLOCK_LEN ? static_cast<std::size_t>(left) : BLOCK_LEN)) return false;
  }
  return push();
}

bool Rebuilt::push() {
  const bool ok = used_ == 0 || out_.write(buf_.get(), used_);
  // Emptied even after a refusal, so those bytes are not offered again.
  used_ = 0;
  return ok;
}

}  // namespace braxel
