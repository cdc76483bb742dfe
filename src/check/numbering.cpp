#include "check/numbering.h"

#include <algorithm>
#include <cstring>

#include "check/build_features.h"

namespace braxel {
namespace {
using check::PLACES_DAMAGED_RUNS;
}  // namespace
namespace {

// A damaged frame counts as evidence of where a run lies (no frame of the
// run before block 0 or past the end) only with its sync word nearly clean,
// or with fill before it: a chance match in the noise before a
// transmission has three errors as a rule, one with at most one error
// turns up once in about 10^8 places, and noise that passes for two words
// of fill once in about 10^13.
constexpr unsigned CLEAN_SYNC_ERRORS = 1;
constexpr unsigned FILL_EVIDENCE_BITS = 128;

// A run without a good frame: the damaged frames whose CRC fields are
// looked up (each lookup reads the whole manifest), the offsets kept, and
// the places a CRC may have before it names nothing.  A field found at
// several places names, whichever of them the frame's number puts inside the
// file, only that the frame is inside the file there: two such fields agree
// on the offsets that keep both inside, which a loop of the file makes no
// evidence (blocks that share a CRC, a block repeated all over the file).
// A field hit on the line names a wrong place where the manifest has it,
// about once in 65,536 frames per place of the file; two agreeing on one
// offset by chance, about never.
constexpr std::uint32_t MAX_VOTERS = 256;
constexpr std::size_t MAX_VOTES = 32;
constexpr std::size_t MAX_PLACES_NAMED = 1;
constexpr std::uint32_t VOTES_TO_PLACE = 2;
// Ahead of the runner-up by this many, the run is placed at once; by one,
// at its end.
constexpr std::uint32_t VOTE_LEAD = 2;

// `x` modulo FRAME_BITS, from 0 to FRAME_BITS - 1, by subtraction: 16-bit
// builds have no 64-bit division.
std::int64_t frame_remainder(std::int64_t x) {
  std::uint64_t u = x < 0 ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
  for (std::uint64_t step = FRAME_BITS << 40; step >= FRAME_BITS; step >>= 1)
    if (u >= step) u -= step;
  const auto r = static_cast<std::int64_t>(u);
  return x < 0 && r != 0 ? static_cast<std::int64_t>(FRAME_BITS) - r : r;
}

}  // namespace

BlockNumbering::BlockNumbering(const ManifestCrcs* manifest, PlacedSink& out,
                               std::size_t max_blocks, std::size_t max_frames)
    : manifest_(manifest), out_(out),
      max_blocks_(std::clamp<std::size_t>(max_blocks, 1, DEFAULT_PENDING_FRAMES)),
      max_frames_(max_frames < 1 ? 1 : max_frames) {}

// Whether `f` sits on the run's spacing: within the slip the scanner follows
// for the spacings since the run's last good frame.
bool BlockNumbering::fits_spacing(const Spacing& run, const ScannedFrame& f) const {
  if (!run.live) return false;
  if (!run.anchored) return true;  // a run with no frame yet takes any
  const std::int64_t lost = lost_bits_to(run, f);
  const std::int64_t gap = f.block - run.anchor_block;
  const auto steps = static_cast<std::uint64_t>(gap < 0 ? -gap : gap);
  const std::uint64_t tolerance = slip_tolerance(std::max<std::uint64_t>(steps, 1));
  return static_cast<std::uint64_t>(lost < 0 ? -lost : lost) <= tolerance;
}

// Bits between where the run's spacing puts the scanner's block of `f` and
// where `f` is: positive when the line lost bits before it.
std::int64_t BlockNumbering::lost_bits_to(const Spacing& run, const ScannedFrame& f) const {
  const std::int64_t expected = static_cast<std::int64_t>(run.anchor_bit) +
                                (f.block - run.anchor_block) * static_cast<std::int64_t>(FRAME_BITS);
  return expected - static_cast<std::int64_t>(f.bit_offset);
}

bool BlockNumbering::inside(std::int64_t offset, const ScannedFrame& f) const {
  const std::int64_t b = f.block + offset;
  return b >= 0 && b < static_cast<std::int64_t>(manifest_->size());
}

bool BlockNumbering::agrees(std::int64_t offset, const ScannedFrame& f) const {
  return inside(offset, f) && (*manifest_)[static_cast<std::size_t>(f.block + offset)] == f.crc_found;
}

// Whether good frame `f` leaves `offset` possible: it agrees, or it falls
// outside the file there, which tells nothing (see numbering.h).
bool BlockNumbering::allows(std::int64_t offset, const ScannedFrame& f) const {
  return agrees(offset, f) || !inside(offset, f);
}

bool BlockNumbering::in_manifest(std::uint16_t crc) const {
  for (std::size_t i = 0; i < manifest_->size(); ++i)
    if ((*manifest_)[i] == crc) return true;
  return false;
}

bool BlockNumbering::evidence(const ScannedFrame& f) const {
  return f.sync_errors <= CLEAN_SYNC_ERRORS || f.fill_known >= FILL_EVIDENCE_BITS;
}

void BlockNumbering::frame(const ScannedFrame& f) {
  const std::uint32_t ordinal = next_ordinal_++;
  if (manifest_ == nullptr && !run_.anchored && !f.good && !evidence(f)) {
    // Ahead of every frame that can be block 0, a damaged frame with a
    // noisy sync word is as likely a chance match in the noise before the
    // transmission: it stays before the file (the scanner's number, below 0).
    out_.placed(PlacedFrame{f, f.block < 0 ? f.block : -1, ordinal, false});
    return;
  }
  run_.live = true;
  const bool on_spacing = fits_spacing(run_, f);
  if (on_spacing && (manifest_ == nullptr || !f.good || fits_run(f))) {
    if (manifest_ == nullptr && !run_.anchored) {
      run_.placed = true;
      run_.offset = -f.block;  // the earliest frame on the spacing is block 0
    }
    add(f, ordinal, false, 0);
    return;
  }
  // Off the run, or refuted by it.  Where the run was begun by one stray
  // frame and `f` is on the spacing before it, the stray is dropped.
  if (run_.restart && run_.good <= 1 && fits_spacing(prev_, f) &&
      (manifest_ == nullptr || (f.good && agrees(prev_.offset, f)))) {
    release(Release::refuted);
    begin_run(prev_, false);
    prev_.live = false;
    add(f, ordinal, false, 0);
    return;
  }
  if (!f.good) {
    hold(f, ordinal, Fate::unplaced, false, 0);
    return;
  }
  if (manifest_ != nullptr && !in_manifest(f.crc_found)) {
    hold(f, ordinal, Fate::refuted, false, 0);  // noise that passed its CRC, or a frame of another file
    return;
  }
  // A new run starts here.  Without a manifest nothing tells how many
  // frames the break took, and the run stays unplaced.
  // Lines lose bits (overruns, a paused recorder) rather than gain them:
  // what the spacing shows of the loss, short of whole frames.
  const std::int64_t lost = on_spacing ? 0 : frame_remainder(lost_bits_to(run_, f));
  // A run its CRCs place stands when the next one begins, though only one
  // good frame placed it: a second break is no sign that the first was a
  // stray.
  if (!run_.placed && run_.offsets.size() == 1) place_run();
  if (run_.placed) {
    prev_ = run_;
  } else {
    release(Release::unplaced);
  }
  Spacing fresh;
  fresh.offset = run_.offset;  // the scanner's guess, for the report
  begin_run(fresh, true);
  if (manifest_ != nullptr && !start_places(f)) {
    hold(f, ordinal, Fate::refuted, true, lost);
    return;
  }
  add(f, ordinal, true, lost);
}

// Whether good frame `f`, on the run's spacing, is what the manifest has
// at a place the run can still have.
bool BlockNumbering::fits_run(const ScannedFrame& f) {
  if (run_.placed) return agrees(run_.offset, f);
  if (!run_.any_good) return start_places(f);
  // A frame outside the file under every offset left lies in another lap:
  // it does not join the run (nor count as a good frame of it).
  for (const std::int64_t o : run_.offsets)
    if (agrees(o, f)) return true;
  return false;
}

// The current run starts over: on the spacing and offset of `where`.
void BlockNumbering::begin_run(const Spacing& where, bool restart) {
  run_.offsets.clear();
  static_cast<Spacing&>(run_) = where;
  run_.live = true;
  run_.restart = restart;
  run_.any_good = false;
  run_.holding = true;
  run_.good = 0;
  run_.votes.clear();
  run_.voters = 0;
}

// Fills the run's possible offsets from the places the manifest gives good
// frame `f`'s CRC; false if it gives none.
bool BlockNumbering::start_places(const ScannedFrame& f) {
  const auto& crcs = *manifest_;
  run_.offsets.clear();
  for (std::size_t p = 0; p < crcs.size(); ++p)
    if (crcs[p] == f.crc_found) run_.offsets.push_back(static_cast<std::int64_t>(p) - f.block);
  run_.any_good = !run_.offsets.empty();
  return run_.any_good;
}

// `f` belongs to the current run.
void BlockNumbering::add(const ScannedFrame& f, std::uint32_t ordinal, bool after_break, std::int64_t lost_bits) {
  if (f.good || !run_.anchored) {
    run_.anchored = true;
    run_.anchor_bit = f.bit_offset;
    run_.anchor_block = f.block;
  }
  if (f.good) ++run_.good;
  if (run_.placed) {
    emit(f, ordinal, Fate::follow, after_break, lost_bits);
    return;
  }
  if (manifest_ != nullptr) {
    if (f.good) narrow(f);
    if (PLACES_DAMAGED_RUNS && (!run_.any_good || run_.offsets.size() > 1)) {
      if (!f.good) vote(f);
      votes_place(false);
    }
  }
  if (run_.offsets.size() == 1 && (!run_.restart || run_.good >= 2)) {
    place_run();
    emit(f, ordinal, Fate::follow, after_break, lost_bits);
  } else {
    hold(f, ordinal, Fate::follow, after_break, lost_bits);
  }
}

// Keeps the offsets under which good frame `f` is what the manifest has at
// its place, or falls outside the file.  A damaged frame narrows nothing:
// past the end of the file it may be the next lap's.
void BlockNumbering::narrow(const ScannedFrame& f) {
  std::size_t kept = 0;
  for (const std::int64_t o : run_.offsets)
    if (allows(o, f)) run_.offsets[kept++] = o;
  run_.offsets.erase(run_.offsets.begin() + static_cast<std::ptrdiff_t>(kept), run_.offsets.end());
}

// A damaged frame of a run that no good frame has placed: the offsets under
// which its CRC field is what the manifest has at its place.
void BlockNumbering::vote(const ScannedFrame& f) {
  if (!f.complete || !evidence(f) || run_.voters >= MAX_VOTERS) return;
  ++run_.voters;
  const auto& crcs = *manifest_;
  std::size_t count = 0;
  std::int64_t named = 0;
  for (std::size_t p = 0; p < crcs.size(); ++p) {
    if (crcs[p] != f.crc_found) continue;
    if (count++ == MAX_PLACES_NAMED) return;  // a block found at several places places nothing
    named = static_cast<std::int64_t>(p) - f.block;
  }
  if (count == 0) return;
  auto it = std::find_if(run_.votes.begin(), run_.votes.end(), [&](const Run::Vote& v) { return v.offset == named; });
  if (it != run_.votes.end()) {
    ++it->count;
  } else if (run_.votes.size() < MAX_VOTES) {
    run_.votes.push_back(Run::Vote{named, 1});
  }
}

// Whether the votes name one offset (one of those the good frames left,
// where they left any) by enough of a lead (VOTE_LEAD, or one at the run's
// end): it is then the run's only one.
bool BlockNumbering::votes_place(bool at_end) {
  const Run::Vote* best = nullptr;
  std::uint32_t second = 0;
  for (const Run::Vote& v : run_.votes) {
    if (run_.any_good && std::find(run_.offsets.begin(), run_.offsets.end(), v.offset) == run_.offsets.end()) continue;
    if (best == nullptr || v.count > best->count) {
      if (best != nullptr) second = best->count;
      best = &v;
    } else {
      second = std::max(second, v.count);
    }
  }
  if (best == nullptr || best->count < VOTES_TO_PLACE || best->count < second + (at_end ? 1 : VOTE_LEAD)) return false;
  run_.offsets.assign(1, best->offset);
  run_.votes.clear();
  return true;
}

void BlockNumbering::place_run() {
  run_.placed = true;
  run_.offset = run_.offsets.front();
  run_.offsets.clear();
  run_.offsets.shrink_to_fit();
  release(Release::placed);
}

void BlockNumbering::finish() {
  if (PLACES_DAMAGED_RUNS && run_.live && !run_.placed && manifest_ != nullptr &&
      (!run_.any_good || run_.offsets.size() > 1))
    votes_place(true);
  if (run_.live && !run_.placed && run_.offsets.size() == 1) {
    place_run();
  } else {
    release(Release::unplaced, run_.any_good && run_.holding ? &run_.offsets : nullptr);
  }
}

void BlockNumbering::hold(const ScannedFrame& f, std::uint32_t ordinal, Fate fate, bool after_break,
                          std::int64_t lost_bits) {
  const bool on_spacing = run_.anchored && fits_spacing(run_, f);
  if (run_.placed || manifest_ == nullptr) {
    emit(f, ordinal, fate, after_break, lost_bits, on_spacing);
    return;
  }
  if (!run_.holding) {
    emit(f, ordinal, fate == Fate::follow ? Fate::unplaced : fate, after_break, lost_bits, false);
    return;
  }
  std::uint8_t slot = NO_SLOT;
  if (!held_) held_.reset(new Held[max_frames_]);
  bool room = held_count_ < max_frames_;
  if (room && f.good && fate == Fate::follow) {
    for (std::size_t i = 0; i < slots_used_ && slot == NO_SLOT; ++i)
      if (slots_[i]->crc == f.crc_found && slots_[i]->data == f.data) slot = static_cast<std::uint8_t>(i);
    if (slot == NO_SLOT && slots_used_ < max_blocks_) {
      slot = static_cast<std::uint8_t>(slots_used_++);
      if (!slots_[slot]) slots_[slot].reset(new Slot);
      slots_[slot]->data = f.data;
      slots_[slot]->crc = f.crc_found;
    }
    room = slot != NO_SLOT;
  }
  if (!room) {
    // Past the bounds: what is held goes on unplaced, and so does the rest
    // of the run until it is placed.
    release(Release::unplaced);
    run_.holding = false;
    emit(f, ordinal, fate == Fate::follow ? Fate::unplaced : fate, after_break, lost_bits, false);
    return;
  }
  Held& h = held_[held_count_++];
  std::memcpy(h.head, &f, HEAD_LEN);
  h.ordinal = ordinal;
  h.lost_bits = static_cast<std::int32_t>(std::clamp<std::int64_t>(lost_bits, INT32_MIN, INT32_MAX));
  h.slot = slot;
  h.fate = fate;
  h.after_break = after_break;
  h.on_spacing = on_spacing;
}

// Hands on what is held, in order: the run's own frames placed by its offset
// (Release::placed), unplaced, or, its good frames, refuted.
void BlockNumbering::release(Release how, const std::vector<std::int64_t>* open_offsets) {
  if (held_count_ > 0 && !scratch_) scratch_ = std::make_unique<ScannedFrame>();
  for (std::size_t i = 0; i < held_count_; ++i) {
    const Held& h = held_[i];
    ScannedFrame& f = *scratch_;
    std::memcpy(static_cast<void*>(&f), h.head, HEAD_LEN);  // every field before the block is plain data
    if (h.slot != NO_SLOT) {
      f.data = slots_[h.slot]->data;
    } else {
      f.data.fill(0);  // a damaged frame's bytes are read again where they are wanted
    }
    Fate fate = h.fate;
    if (fate == Fate::follow && how != Release::placed)
      fate = how == Release::refuted && f.good ? Fate::refuted : Fate::unplaced;
    emit(f, h.ordinal, fate, h.after_break, h.lost_bits, h.on_spacing,
         h.fate == Fate::follow && f.good ? open_offsets : nullptr);
  }
  held_count_ = 0;
  slots_used_ = 0;
}

void BlockNumbering::emit(const ScannedFrame& f, std::uint32_t ordinal, Fate fate, bool after_break,
                          std::int64_t lost_bits, bool on_spacing,
                          const std::vector<std::int64_t>* open_offsets) {
  PlacedFrame p{f, f.block + run_.offset, ordinal, false};
  p.open_offsets = open_offsets;
  p.after_break = after_break;
  p.lost_bits = lost_bits;
  // Past the end of the file (or before block 0) a frame is no block of it:
  // the sender may have gone round the file, with or without a pause.
  const bool in_file = manifest_ == nullptr || inside(run_.offset, f);
  switch (fate) {
    case Fate::follow:
      p.placed = run_.placed && in_file;
      if (p.placed && manifest_ != nullptr && f.good) p.disagrees = !agrees(run_.offset, f);
      break;
    case Fate::unplaced: p.placed = false; break;
    case Fate::refuted:
      // On a placed run's spacing it is a damaged copy of the block there.
      p.disagrees = f.good;
      p.placed = run_.placed && on_spacing && in_file;
      break;
  }
  out_.placed(p);
}

}  // namespace braxel
