/*
 * Passes capture bytes to a single scan or, while the coding is unknown, to trial scans that hold
 * their frames back. Between calls at most one of state_ and trials_ is set; choosing a coding
 * moves that trial's scan into state_. If the capture ends with none chosen, both are null and
 * further calls do nothing.
 */
#include "frame/frame_scanner.h"

#include <memory>

#include "frame/scan_coding.h"
#include "frame/scan_state.h"

namespace braxel {

// --- The interface ---------------------------------------------------------------

FrameScanner::FrameScanner(const ScanOptions& options) {
#if !defined(BRAXEL_SCAN_COMPACT)
  if (options.find_coding) {
    trials_ = std::make_unique<Trials>(options);
    return;
  }
#endif
  state_ = std::make_unique<State>(options);
}

// Defaulted here because unique_ptr can only delete State and Trials where they are complete
// types.
FrameScanner::~FrameScanner() = default;

void FrameScanner::feed(const std::uint8_t* data, std::size_t n, FrameSink& sink) {
  if (state_ != nullptr) {
    state_->feed(data, n, sink);
    return;
  }
#if !defined(BRAXEL_SCAN_COMPACT)
  if (trials_ == nullptr) return;
  trials_->feed(data, n);
  choose_coding(sink);
#endif
}

void FrameScanner::finish(FrameSink& sink) {
  if (state_ != nullptr) {
    state_->finish(sink);
    return;
  }
#if !defined(BRAXEL_SCAN_COMPACT)
  if (trials_ == nullptr) return;
  // Ending a scan can settle more frames, so each trial finishes into its own held list before the
  // choice.
  for (int i = 0; i < Trials::CODINGS; ++i) trials_->scans[i]->finish(trials_->held[i]);
  choose_coding(sink);
  trials_.reset();  // no coding held a good frame
#endif
}

// Once a coding is chosen, its frames held back go to `sink` and it scans
// on alone.
void FrameScanner::choose_coding(FrameSink& sink) {
#if !defined(BRAXEL_SCAN_COMPACT)
  const int i = trials_->chosen();
  if (i < 0) return;
  for (const ScannedFrame& f : trials_->held[i].frames) sink.frame(f);
  // Must come before the reset, which destroys whatever scans the trials still own.
  state_ = std::move(trials_->scans[i]);
  trials_.reset();
#else
  (void)sink;
#endif
}

bool FrameScanner::coding(LineCoding& found) const noexcept {
  if (state_ == nullptr) return false;
  found = state_->coding();
  return true;
}

bool scanner_finds_coding() noexcept {
#if defined(BRAXEL_SCAN_COMPACT)
  return false;
#else
  return true;
#endif
}

}  // namespace braxel
