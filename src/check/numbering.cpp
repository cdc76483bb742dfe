#include "check/numbering.h"

namespace braxel {

BlockNumbering::BlockNumbering(const ManifestCrcs* manifest, PlacedSink& out,
                               std::size_t max_pending)
    : manifest_(manifest), out_(out), max_pending_(max_pending < 1 ? 1 : max_pending),
      settled_(manifest == nullptr) {}

void BlockNumbering::frame(const ScannedFrame& frame) {
  const std::uint32_t ordinal = next_ordinal_++;
  if (settled_) {
    pass(frame, ordinal);
    return;
  }
  held_.push_back(Held{frame, ordinal});
  if (!frame.good) return;
  ++held_good_;
  if (!started_) {
    start(frame);
  } else {
    narrow(frame);
  }
  if (!settled_ && (candidates_.size() <= 1 || held_good_ >= max_pending_)) settle();
}

void BlockNumbering::finish() {
  if (!settled_) settle();
}

void BlockNumbering::start(const ScannedFrame& first) {
  started_ = true;
  first_block_ = first.block;
  const auto& crcs = *manifest_;
  for (std::size_t i = 0; i < crcs.size(); ++i)
    if (crcs[i] == first.crc_found) candidates_.push_back(static_cast<std::uint32_t>(i));
}

// Keeps the places of the first good frame under which `good` carries the
// manifest's CRC for its own place.  When none would be left, the places
// stay as they were: this frame is the one that disagrees.
void BlockNumbering::narrow(const ScannedFrame& good) {
  const auto& crcs = *manifest_;
  const std::int64_t step = good.block - first_block_;
  std::size_t kept = 0;
  for (const std::uint32_t place : candidates_) {
    const std::int64_t at = static_cast<std::int64_t>(place) + step;
    if (at >= 0 && at < static_cast<std::int64_t>(crcs.size()) &&
        crcs[static_cast<std::size_t>(at)] == good.crc_found)
      candidates_[kept++] = place;
  }
  if (kept > 0) candidates_.resize(kept);
}

void BlockNumbering::settle() {
  settled_ = true;
  // No good frame, or one whose CRC the manifest lacks: the scanner's numbers.
  offset_ = candidates_.empty() ? 0 : static_cast<std::int64_t>(candidates_.front()) - first_block_;
  candidates_.clear();
  candidates_.shrink_to_fit();
  for (const Held& h : held_) pass(h.frame, h.ordinal);
  held_.clear();
  held_.shrink_to_fit();
}

void BlockNumbering::pass(const ScannedFrame& frame, std::uint32_t ordinal) {
  const std::int64_t block = frame.block + offset_;
  bool disagrees = false;
  if (frame.good && manifest_ != nullptr) {
    const auto& crcs = *manifest_;
    disagrees = block < 0 || block >= static_cast<std::int64_t>(crcs.size()) ||
                crcs[static_cast<std::size_t>(block)] != frame.crc_found;
  }
  out_.placed(PlacedFrame{frame, block, ordinal, disagrees});
}

}  // namespace braxel
