#include "check/numbering.h"

#include <algorithm>
#include <cstring>

namespace braxel {
namespace {

constexpr std::uint8_t F_GOOD = 1, F_COMPLETE = 2, F_INVERTED = 4, F_LSB = 8, F_BREAK = 16,
                       F_ON_SPACING = 32;

// A damaged frame counts as evidence of where a run lies (no frame of the
// run before block 0 or past the end) only with its sync word nearly clean:
// a chance match in the noise before a transmission has three errors as a
// rule, one with at most one error turns up once in about 10^8 places.
constexpr unsigned CLEAN_SYNC_ERRORS = 1;

}  // namespace

BlockNumbering::BlockNumbering(const std::vector<std::uint16_t>* manifest, PlacedSink& out,
                               std::size_t max_blocks, std::size_t max_frames)
    : manifest_(manifest), out_(out),
      max_blocks_(std::clamp<std::size_t>(max_blocks, 1, NO_SLOT)),
      max_frames_(max_frames < 1 ? 1 : max_frames) {}

// Whether `f` sits on the run's spacing: within the slip the scanner follows
// for the spacings since the run's last good frame.
bool BlockNumbering::fits_spacing(const Run& run, const ScannedFrame& f) const {
  if (!run.live) return false;
  if (!run.anchored) return true;  // a run with no frame yet takes any
  const std::int64_t lost = lost_bits_to(run, f);
  const std::int64_t gap = f.block - run.anchor_block;
  const auto steps = static_cast<std::uint64_t>(gap < 0 ? -gap : gap);
  const std::uint64_t tolerance = std::min(SLIP_BITS_PER_FRAME * std::max<std::uint64_t>(steps, 1), SLIP_MAX_BITS);
  return static_cast<std::uint64_t>(lost < 0 ? -lost : lost) <= tolerance;
}

// Bits between where the run's spacing puts the scanner's block of `f` and
// where `f` is: positive when the line lost bits before it.
std::int64_t BlockNumbering::lost_bits_to(const Run& run, const ScannedFrame& f) const {
  const std::int64_t expected = static_cast<std::int64_t>(run.anchor_bit) +
                                (f.block - run.anchor_block) * static_cast<std::int64_t>(FRAME_BITS);
  return expected - static_cast<std::int64_t>(f.bit_offset);
}

bool BlockNumbering::agrees(std::int64_t offset, const ScannedFrame& f) const {
  const std::int64_t b = f.block + offset;
  return b >= 0 && b < static_cast<std::int64_t>(manifest_->size()) &&
         (*manifest_)[static_cast<std::size_t>(b)] == f.crc_found;
}

bool BlockNumbering::clean_sync(const ScannedFrame& f) const { return f.sync_errors <= CLEAN_SYNC_ERRORS; }

void BlockNumbering::frame(const ScannedFrame& f) {
  const std::uint32_t ordinal = next_ordinal_++;
  if (manifest_ == nullptr) {
    if (!run_.live) {
      run_.live = run_.settled = run_.anchored = true;
      run_.offset = -f.block;  // the earliest frame on the spacing is block 0
      run_.anchor_bit = f.bit_offset;
      run_.anchor_block = f.block;
      emit(f, ordinal, Fate::follow, false, 0);
    } else if (fits_spacing(run_, f)) {
      add(f, ordinal, false, 0);
    } else if (prev_.live && run_.good <= 1 && fits_spacing(prev_, f)) {
      run_ = prev_;  // what broke the spacing was one stray frame
      prev_.live = false;
      add(f, ordinal, false, 0);
    } else if (!f.good) {
      emit(f, ordinal, Fate::unplaced, false, 0);
    } else {
      // Nothing tells how many frames the break took: the rest is unplaced.
      const std::int64_t lost = lost_bits_to(run_, f);
      if (run_.settled) prev_ = run_;
      const std::int64_t guess = run_.offset;
      run_ = Run{};
      run_.live = run_.anchored = true;
      run_.offset = guess;
      run_.anchor_bit = f.bit_offset;
      run_.anchor_block = f.block;
      run_.good = 1;
      emit(f, ordinal, Fate::unplaced, true, lost);
    }
    return;
  }

  run_.live = true;
  const bool on_spacing = fits_spacing(run_, f);
  if (!f.good) {
    if (on_spacing) {
      add(f, ordinal, false, 0);
    } else {
      hold(f, ordinal, Fate::unplaced, false, 0);
    }
    return;
  }
  const auto& crcs = *manifest_;
  if (std::find(crcs.begin(), crcs.end(), f.crc_found) == crcs.end()) {
    hold(f, ordinal, Fate::refuted, false, 0);  // noise that passed its CRC, or a frame of another file
    return;
  }
  if (on_spacing) {
    if (run_.settled ? agrees(run_.offset, f)
                     : run_.any_good ? std::any_of(run_.offsets.begin(), run_.offsets.end(),
                                                   [&](std::int64_t o) { return agrees(o, f); })
                                     : start_places(f)) {
      add(f, ordinal, false, 0);
      return;
    }
  }
  // The run refutes this frame, which its CRC places elsewhere.
  if (prev_.live && run_.restart && run_.good <= 1 && fits_spacing(prev_, f) && agrees(prev_.offset, f)) {
    // What started this run was a stray frame: back to the run before it.
    release(Release::refuted);
    run_ = prev_;
    prev_.live = false;
    add(f, ordinal, false, 0);
    return;
  }
  Run next;
  next.live = true;
  next.restart = true;
  next.offset = run_.offset;
  const std::int64_t lost = on_spacing ? 0 : lost_bits_to(run_, f);
  if (run_.settled) {
    prev_ = run_;
  } else {
    release(Release::unplaced);
  }
  run_ = std::move(next);
  if (!start_places(f)) {
    hold(f, ordinal, Fate::refuted, true, lost);
    return;
  }
  add(f, ordinal, true, lost);
}

// Fills the run's possible offsets from the places the manifest gives good
// frame `f`'s CRC, kept to those that leave the run's frames in the file;
// false if none is left.
bool BlockNumbering::start_places(const ScannedFrame& f) {
  const auto& crcs = *manifest_;
  run_.offsets.clear();
  const std::int64_t n = static_cast<std::int64_t>(crcs.size());
  const std::int64_t low = std::min(run_.low, f.block), high = std::max(run_.high, f.block);
  for (std::int64_t p = 0; p < n; ++p) {
    if (crcs[static_cast<std::size_t>(p)] != f.crc_found) continue;
    const std::int64_t o = p - f.block;
    if (low + o >= 0 && high + o < n) run_.offsets.push_back(o);
  }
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
  if (run_.settled) {
    emit(f, ordinal, Fate::follow, after_break, lost_bits);
    return;
  }
  if (manifest_ != nullptr) narrow(f);
  if (run_.offsets.size() == 1 && (!run_.restart || run_.good >= 2)) {
    settle();
    emit(f, ordinal, Fate::follow, after_break, lost_bits);
  } else {
    hold(f, ordinal, Fate::follow, after_break, lost_bits);
  }
}

// Keeps the offsets under which `f` is what the manifest has at its place
// (good), or at least inside the file (damaged, with a clean sync word).
void BlockNumbering::narrow(const ScannedFrame& f) {
  if (!f.good && !clean_sync(f)) return;
  run_.low = std::min(run_.low, f.block);
  run_.high = std::max(run_.high, f.block);
  const std::int64_t n = static_cast<std::int64_t>(manifest_->size());
  const auto out = [&](std::int64_t o) {
    return f.good ? !agrees(o, f) : f.block + o < 0 || f.block + o >= n;
  };
  const auto left = std::remove_if(run_.offsets.begin(), run_.offsets.end(), out);
  // Damaged frames never leave a run without a place: a good frame named it.
  if (left != run_.offsets.begin() || f.good) run_.offsets.erase(left, run_.offsets.end());
}

void BlockNumbering::settle() {
  run_.settled = true;
  run_.offset = run_.offsets.front();
  run_.offsets.clear();
  run_.offsets.shrink_to_fit();
  release(Release::placed);
}

void BlockNumbering::finish() {
  if (run_.live && !run_.settled && run_.offsets.size() == 1) {
    settle();
  } else {
    release(Release::unplaced, run_.any_good && run_.holding ? &run_.offsets : nullptr);
  }
}

void BlockNumbering::hold(const ScannedFrame& f, std::uint32_t ordinal, Fate fate, bool after_break,
                          std::int64_t lost_bits) {
  const bool on_spacing = run_.anchored && fits_spacing(run_, f);
  if (run_.settled || manifest_ == nullptr) {
    emit(f, ordinal, fate, after_break, lost_bits, on_spacing);
    return;
  }
  if (!run_.holding) {
    emit(f, ordinal, fate == Fate::follow ? Fate::unplaced : fate, after_break, lost_bits, false);
    return;
  }
  std::uint8_t slot = NO_SLOT;
  bool room = held_.size() < max_frames_;
  if (room && f.good && fate == Fate::follow) {
    for (std::size_t i = 0; i < blocks_.size() && slot == NO_SLOT; ++i)
      if (block_crcs_[i] == f.crc_found && std::memcmp(blocks_[i].data(), f.data.data(), BLOCK_LEN) == 0)
        slot = static_cast<std::uint8_t>(i);
    if (slot == NO_SLOT && blocks_.size() < max_blocks_) {
      slot = static_cast<std::uint8_t>(blocks_.size());
      blocks_.push_back(f.data);
      block_crcs_.push_back(f.crc_found);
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
  Held h{};
  h.bit_offset = f.bit_offset;
  h.block = f.block;
  h.ordinal = ordinal;
  h.crc_found = f.crc_found;
  h.crc_computed = f.crc_computed;
  h.lost_bits = static_cast<std::int32_t>(std::clamp<std::int64_t>(lost_bits, INT32_MIN, INT32_MAX));
  h.sync_errors = static_cast<std::uint8_t>(f.sync_errors);
  h.flags = static_cast<std::uint8_t>((f.good ? F_GOOD : 0) | (f.complete ? F_COMPLETE : 0) |
                                      (f.polarity == Polarity::inverted ? F_INVERTED : 0) |
                                      (f.order == BitOrder::lsb_first ? F_LSB : 0) |
                                      (after_break ? F_BREAK : 0) | (on_spacing ? F_ON_SPACING : 0));
  h.slot = slot;
  h.fate = fate;
  held_.push_back(h);
}

// Hands on what is held, in order: the run's own frames placed by its offset
// (Release::placed), unplaced, or, its good frames, refuted.
void BlockNumbering::release(Release how, const std::vector<std::int64_t>* open_offsets) {
  for (const Held& h : held_) {
    ScannedFrame& f = scratch_;
    f.block = h.block;
    f.bit_offset = h.bit_offset;
    f.polarity = (h.flags & F_INVERTED) != 0 ? Polarity::inverted : Polarity::normal;
    f.order = (h.flags & F_LSB) != 0 ? BitOrder::lsb_first : BitOrder::msb_first;
    f.sync_errors = h.sync_errors;
    f.complete = (h.flags & F_COMPLETE) != 0;
    f.crc_found = h.crc_found;
    f.crc_computed = h.crc_computed;
    f.good = (h.flags & F_GOOD) != 0;
    if (h.slot != NO_SLOT) {
      f.data = blocks_[h.slot];
    } else {
      f.data.fill(0);  // a damaged frame's bytes are read again where they are wanted
    }
    Fate fate = h.fate;
    if (fate == Fate::follow && how != Release::placed)
      fate = how == Release::refuted && f.good ? Fate::refuted : Fate::unplaced;
    emit(f, h.ordinal, fate, (h.flags & F_BREAK) != 0, h.lost_bits, (h.flags & F_ON_SPACING) != 0,
         h.fate == Fate::follow && f.good ? open_offsets : nullptr);
  }
  held_.clear();
  blocks_.clear();
  block_crcs_.clear();
}

void BlockNumbering::emit(const ScannedFrame& f, std::uint32_t ordinal, Fate fate, bool after_break,
                          std::int64_t lost_bits, bool on_spacing,
                          const std::vector<std::int64_t>* open_offsets) {
  PlacedFrame p{f, f.block + run_.offset, ordinal, false};
  p.open_offsets = open_offsets;
  p.after_break = after_break;
  p.lost_bits = lost_bits;
  switch (fate) {
    case Fate::follow:
      p.placed = run_.settled;
      if (p.placed && manifest_ != nullptr && f.good) p.disagrees = !agrees(run_.offset, f);
      break;
    case Fate::unplaced: p.placed = false; break;
    case Fate::refuted:
      // On a placed run's spacing it is a damaged copy of the block there.
      p.disagrees = f.good;
      p.placed = run_.settled && on_spacing;
      break;
  }
  out_.placed(p);
}

}  // namespace braxel
