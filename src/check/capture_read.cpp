#include "check/capture_read.h"

#include <algorithm>
#include <cstring>

namespace braxel {

bool scan_capture(ByteSource& input, const ScanOptions& options, FrameSink& sink, std::uint8_t* buf) {
  FrameScanner scanner(options);
  for (;;) {
    const std::ptrdiff_t got = input.read(buf, CAPTURE_READ_LEN);
    if (got < 0) return false;
    if (got == 0) break;
    scanner.feed(buf, static_cast<std::size_t>(got), sink);
  }
  scanner.finish(sink);
  return true;
}

bool Replay::fetch(std::uint32_t ordinal, std::uint8_t* out, std::uint8_t* buf) {
  if (ordinal < next_ && find(ordinal) == kept_.end()) restart();
  for (;;) {
    const auto it = find(ordinal);
    if (it != kept_.end()) {
      std::memcpy(out, it->data.data(), BLOCK_LEN);
      // Copies are asked for nearly in order: none is erased from the middle.
      it->ordinal = TAKEN;
      while (head_ < kept_.size() && kept_[head_].ordinal == TAKEN) ++head_;
      if (head_ == kept_.size()) kept_.clear(), head_ = 0;
      if (++given_ >= wanted_.size()) close();
      return true;
    }
    if (!input_ && !restart()) return false;
    if (ended_) return false;
    const std::ptrdiff_t got = input_->read(buf, CAPTURE_READ_LEN);
    if (got < 0) return false;
    if (got == 0) {
      scanner_->finish(*this);
      ended_ = true;
    } else {
      scanner_->feed(buf, static_cast<std::size_t>(got), *this);
    }
  }
}

void Replay::frame(const ScannedFrame& f) {
  const std::uint32_t ordinal = next_++;
  if (is_wanted(ordinal)) kept_.push_back(Kept{ordinal, f.data});
}

bool Replay::is_wanted(std::uint32_t ordinal) const {
  std::size_t low = 0, high = wanted_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::uint32_t w = wanted_[mid];
    if (w == ordinal) return true;
    if (w < ordinal) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return false;
}

std::vector<Replay::Kept>::iterator Replay::find(std::uint32_t ordinal) {
  return std::find_if(kept_.begin() + static_cast<std::ptrdiff_t>(head_), kept_.end(),
                      [&](const Kept& k) { return k.ordinal == ordinal; });
}

void Replay::close() {
  scanner_.reset();
  input_.reset();
  kept_.clear();
  head_ = 0;
}

bool Replay::restart() {
  scanner_.reset();
  input_ = files_.open(name_);
  if (!input_) return false;
  scanner_ = std::make_unique<FrameScanner>(options_);
  next_ = 0;
  ended_ = false;
  kept_.clear();
  head_ = 0;
  return true;
}

}  // namespace braxel
