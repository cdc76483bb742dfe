// Before the spacing is known, and wherever it is lost: the search off the
// spacing, what a candidate there is judged to be, the damaged frames held
// and the run of them that stands without a good frame, and the first good
// frame, which places them.

#include <algorithm>

#include "frame/scan_state.h"

namespace braxel {

// --- Deciding what is a frame -----------------------------------------------------

// A candidate off the spacing of good frames (none found yet, or a slip
// too large to follow).  One good CRC in 65,536 chance matches proves
// nothing, so a good frame there is believed on more evidence:
//   - fill before its sync word.  Only that side: a chance match inside a
//     damaged frame can reach with its "block" into the postamble and read
//     fill as its CRC and fill after it;
//   - where the capture starts inside its preamble, fill after it, or its
//     good CRC alone where the capture holds neither side;
//   - else a second good frame a spacing on, itself no chance match inside
//     a frame: a sender whose fill is not ours, or fill the line damaged.
// A bad one with fill on both sides is a damaged frame, and no frame starts
// inside its fields.
Verdict FrameScanner::State::judge(std::uint64_t pos, const SyncMatch& match) {
  if (!body_ready(pos)) return Verdict::wait;
  const Fill before = fill_before(pos, match);
  const Fill after = before == Fill::absent ? Fill::absent : fill_after(pos, match);
  // Only what came in decides, never how the capture was cut into pieces:
  // the credit is spent once everything the candidate needs is in.
  if (before == Fill::absent || (before == Fill::unseen && after == Fill::absent)) {
    const std::uint64_t partner_hi = pos + FRAME_BITS + slip_tolerance(1);
    if (!finished && partner_hi + BODY_BITS + FILL_BITS > end) return Verdict::wait;
    if (!budget.afford(pos, CHECK_COST + DECODE_COST)) return Verdict::passed_stretch;
    decode(pos, match);
    if (!frame.good) return before == Fill::unseen ? Verdict::held : Verdict::chance;
    if (!partner_vouches(pos)) return Verdict::chance;
    decode(pos, match);
    return Verdict::believed;
  }
  // Fill on both sides is a frame, good or bad, and costs nothing: nothing
  // inside it is looked at after it.  Fill before alone is a frame whose
  // postamble was hit, or a chance match in fill.
  const bool framed = after != Fill::absent;
  if (!framed && !budget.afford(pos, CHECK_COST + DECODE_COST)) return Verdict::passed;
  decode(pos, match);
  if (frame.good) return Verdict::believed;
  if (before == Fill::unseen) return Verdict::held;
  return framed && (DAMAGED_SKIP_BITS == 1 || lone_match(pos, match.errors)) ? Verdict::damaged : Verdict::chance;
}

// Whether no better sync match (fewer errors than `errors`) starts within
// a sync word after `pos`.  A match a few bits before a frame's sync word
// (a far error limit makes them) sees fill on both sides as well, since
// the fill byte's bits reversed are one of its rotations: the frame itself
// is then the next, and nearer the word.  A worse one after it proves
// nothing: the block's own first bytes make one about 4 times in 100,000,
// and a frame dropped for it would shift the capture's numbering.
bool FrameScanner::State::lone_match(std::uint64_t pos, unsigned errors) {
  const std::uint64_t to = std::min(pos + SYNC_LEN + 1, search_limit());
  std::uint64_t at = 0;
  SyncMatch match{};
  for (std::uint64_t from = pos + 1; from < to && find_candidate(from, to, at, match); from = at + 1)
    if (match.errors < errors) return false;
  return true;
}

// Whether the damaged frame in `frame` places the spacing as firmly as a
// good one: its sync word clean and fill on both sides of it.
bool FrameScanner::State::anchors_spacing() {
  if (frame.good || !frame.complete || frame.sync_errors > CLEAN_SYNC_ERRORS) return false;
  const SyncMatch match{frame.coding.polarity, frame.coding.order, frame.sync_errors};
  return fill_before(frame.bit_offset, match) == Fill::seen && fill_after(frame.bit_offset, match) == Fill::seen;
}

// While hunting: whether the damaged frame in `frame`, with the ones held
// before it, makes a run of RUN_FRAMES on one spacing, each a spacing
// after the one before (a frame lost between them breaks it).
bool FrameScanner::State::settles_run() {
  if (RUN_FRAMES < 2 || pending_count + 1 < RUN_FRAMES || !anchors_spacing()) return false;
  std::uint64_t at = frame.bit_offset;
  std::size_t found = 1;
  for (std::size_t n = pending_count; n > 0 && found < RUN_FRAMES; --n) {
    const ScannedFrame& p = pending[(pending_head + n - 1) % PENDING_MAX];
    const std::uint64_t d = at - p.bit_offset;
    if (d + SLIP_BITS_PER_FRAME < FRAME_BITS) continue;  // a candidate inside the spacing
    if (d > FRAME_BITS + SLIP_BITS_PER_FRAME) break;
    at = p.bit_offset;
    ++found;
  }
  return found == RUN_FRAMES;
}

// Whether a good frame sits a spacing after `pos` (within one spacing's
// slip) that is not a chance match inside a frame with fill before it.
bool FrameScanner::State::partner_vouches(std::uint64_t pos) {
  const std::uint64_t at = pos + FRAME_BITS, tol = slip_tolerance(1);
  return check_window(at - tol, at + tol, at, true) && !inside_a_frame(frame.bit_offset);
}

// Whether a sync word with fill before it starts less than a frame's body
// before `pos`, so that `pos` lies inside that frame's fields.
bool FrameScanner::State::inside_a_frame(std::uint64_t pos) {
  const std::uint64_t from = pos > BODY_BITS && pos - BODY_BITS > base + FILL_BITS ? pos - BODY_BITS + 1 : base + FILL_BITS;
  std::uint64_t at = 0;
  SyncMatch match{};
  for (std::uint64_t p = from; p < pos && find_candidate(p, pos, at, match); p = at + 1)
    if (fill_before(at, match) == Fill::seen) return true;
  return false;
}

// A bad frame held until the first good one places it.  Where more come
// than are held, the second oldest is let go, never the oldest: without a
// manifest a capture is numbered from its earliest frame, and the rest are
// damaged copies the nearest to the good frame.
void FrameScanner::State::remember_pending() noexcept {
  if (pending_count == PENDING_MAX) {
    if (PENDING_MAX == 1) return;
    pending[(pending_head + 1) % PENDING_MAX] = pending[pending_head];
    pending_head = (pending_head + 1) % PENDING_MAX;
    --pending_count;
  }
  pending[(pending_head + pending_count) % PENDING_MAX] = frame;
  ++pending_count;
}

// --- The hunt and its entries ---------------------------------------------------

// The first good frame: block 0.  Bad frames held before it count where
// they sit on its spacing, one per place, the nearest to it.
void FrameScanner::State::enter_first_frame(FrameSink& sink) {
  const std::uint64_t at = frame.bit_offset;
  std::size_t chosen = PENDING_MAX;
  std::uint64_t chosen_steps = 0, chosen_dev = 0;
  auto flush = [&] {
    if (chosen == PENDING_MAX) return;
    pending[chosen].block = -static_cast<std::int64_t>(chosen_steps);
    sink.frame(pending[chosen]);
    chosen = PENDING_MAX;
  };
  for (std::size_t n = 0; n < pending_count; ++n) {
    const std::size_t i = (pending_head + n) % PENDING_MAX;
    const std::uint64_t d = at - pending[i].bit_offset;
    const std::uint64_t steps = divide(d + FRAME_BITS / 2, static_cast<std::uint32_t>(FRAME_BITS));
    if (steps == 0) continue;
    const std::uint64_t grid = steps * FRAME_BITS;
    const std::uint64_t dev = grid > d ? grid - d : d - grid;
    if (dev > slip_tolerance(steps)) continue;
    if (chosen != PENDING_MAX && steps == chosen_steps) {
      if (dev < chosen_dev) {
        chosen = i;
        chosen_dev = dev;
      }
      continue;
    }
    flush();
    chosen = i;
    chosen_steps = steps;
    chosen_dev = dev;
  }
  flush();
  pending_count = 0;
  enter_expecting(sink, 0);
}

// Searches [next, limit) off the spacing: true with a frame judge()
// believes in `frame`; false where the search reached the limit, or stopped
// (`next` left there) for bits still to come.  While hunting, bad frames are
// held for the first good one.
bool FrameScanner::State::search_off_grid(std::uint64_t limit) {
  while (next < limit) {
    std::uint64_t pos = 0;
    SyncMatch match{};
    if (!find_candidate(next, limit, pos, match)) {
      next = limit;
      return false;
    }
    const Verdict v = judge(pos, match);
    if (v == Verdict::wait) {
      next = pos;
      return false;
    }
    if (v == Verdict::believed) return true;
    if (v == Verdict::damaged && phase == Phase::hunting && settles_run()) return true;
    if ((v == Verdict::damaged || v == Verdict::held) && phase == Phase::hunting) remember_pending();
    next = pos + (v == Verdict::damaged ? DAMAGED_SKIP_BITS : v == Verdict::passed_stretch ? SKIP_BITS : 1);
  }
  return false;
}

bool FrameScanner::State::step_hunting(FrameSink& sink) {
  if (!search_off_grid(search_limit())) return false;
  enter_first_frame(sink);
  return true;
}

}  // namespace braxel
