// Once a frame has placed the spacing: the next frame looked for where the
// spacing puts it, and the places on the spacing judged one by one while
// none comes through whole.

#include <algorithm>

#include "frame/scan_state.h"

namespace braxel {

// Looks at the candidates in [lo, hi] for the expected place of a frame.
// Leaves in `frame` the first good one, or else (unless good_only) the
// best bad one: fewest sync errors, then nearest to `at`.  Says whether
// `frame` holds one.
bool FrameScanner::State::check_window(std::uint64_t lo, std::uint64_t hi, std::uint64_t at,
                                       bool good_only) {
  const std::uint64_t to = std::min(hi + 1, search_limit());
  std::uint64_t best = 0, best_dev = 0;
  SyncMatch best_match{};
  bool have = false;
  std::uint64_t pos = 0;
  SyncMatch match{};
  for (std::uint64_t from = lo; from < to && find_candidate(from, to, pos, match); from = pos + 1) {
    decode(pos, match);
    if (frame.good) return true;
    const std::uint64_t dev = pos > at ? pos - at : at - pos;
    if (!have || match.errors < best_match.errors || (match.errors == best_match.errors && dev < best_dev)) {
      have = true;
      best = pos;
      best_dev = dev;
      best_match = match;
    }
  }
  if (!have || good_only) return false;
  decode(best, best_match);
  return true;
}

void FrameScanner::State::report(FrameSink& sink, std::int64_t block) {
  frame.block = block;
  sink.frame(frame);
}

// --- The states and their entries -------------------------------------------------

// A good frame settles: it is reported as `block` and its successor is
// expected a spacing on.  Nothing inside its fields is looked at.
void FrameScanner::State::enter_expecting(FrameSink& sink, std::int64_t block) {
  report(sink, block);
  phase = Phase::expecting;
  anchor = frame.bit_offset;
  anchor_block = block;
  gap = 1;
  next = anchor + BODY_BITS;
}

// The place after `hi` is judged next, with the tolerance one more spacing
// of slip allows.
void FrameScanner::State::enter_next_place(std::uint64_t hi) noexcept {
  next = std::max(next, hi + 1);
  ++gap;
  phase = Phase::bridging;
}

// Right after a good frame, the next one is looked for where the spacing
// puts it before anything else.  Found good there, the stretch between the
// two holds no other frame (one would overlap it), so it is skipped unread.
bool FrameScanner::State::step_expecting(FrameSink& sink) {
  const std::uint64_t at = anchor + FRAME_BITS, tol = slip_tolerance(1);
  if (!window_ready(at + tol)) return false;
#if !defined(BRAXEL_SCAN_COMPACT)
  // The exact place first, without the search (which the build for size
  // leaves to check_window alone).
  SyncMatch match{};
  if (at + SYNC_LEN <= end && closest_form(static_cast<std::uint32_t>(bits64(at) >> 32), max_errors, match)) {
    decode(at, match);
    if (frame.good) {
      enter_expecting(sink, anchor_block + 1);
      return true;
    }
  }
#endif
  if (check_window(at - tol, at + tol, at, true)) {
    enter_expecting(sink, anchor_block + 1);
    return true;
  }
  enter_bridging();
  return true;
}

// The window of the place on the spacing: a good frame there settles; else
// the best bad one is that place's frame.
void FrameScanner::State::judge_window(FrameSink& sink, std::uint64_t lo, std::uint64_t hi, std::uint64_t at) {
  const std::int64_t block = anchor_block + static_cast<std::int64_t>(gap);
  if (lo <= hi && check_window(lo, hi, at, false)) {
    if (frame.good) {
      enter_expecting(sink, block);
      return;
    }
    if (anchors_spacing()) {
      // The place of a damaged frame with a clean sync word and fill around
      // it is as sure as a good frame's: the slip allowed starts again from
      // it, and a run of damaged frames follows a drifting clock.
      report(sink, block);
      anchor = frame.bit_offset;
      anchor_block = block;
      gap = 1;
      next = std::max(next, anchor + BODY_BITS);
      return;
    }
    report(sink, block);
  }
  enter_next_place(hi);
}

bool FrameScanner::State::step_bridging(FrameSink& sink) {
  const std::uint64_t at = anchor + FRAME_BITS * gap;
  const std::uint64_t tol = slip_tolerance(gap);
  const std::uint64_t lo = at - tol, hi = at + tol;
  // Every place before the window is searched first: a good frame off the
  // spacing (a slip larger than the tolerance, a cut in the capture) takes
  // over the numbering by the nearest place on the spacing.
  if (search_off_grid(std::min(lo, search_limit()))) {
    const std::uint64_t steps = divide(frame.bit_offset - anchor + FRAME_BITS / 2, static_cast<std::uint32_t>(FRAME_BITS));
    enter_expecting(sink, anchor_block + static_cast<std::int64_t>(steps));
    return true;
  }
  if (next < lo || !window_ready(hi)) return false;
  if (search_limit() <= lo) return false;  // the capture ended before the window
  judge_window(sink, std::max(lo, next), hi, at);
  return true;
}

void FrameScanner::State::process(FrameSink& sink) {
  for (;;) {
    bool more = false;
    switch (phase) {
      case Phase::hunting: more = step_hunting(sink); break;
      case Phase::expecting: more = step_expecting(sink); break;
      case Phase::bridging: more = step_bridging(sink); break;
    }
    if (!more) return;
  }
}

}  // namespace braxel
