#pragma once
// Places the frames of one capture in the sent file.  The scanner numbers a
// capture's frames by their spacing, from its first good frame; this turns
// those numbers into blocks of the file, and says where the spacing broke
// and which frames no evidence places.
//
// Without a manifest the earliest frame found on the spacing is block 0,
// good or damaged, and the numbers hold as long as the spacing does.  After
// a break in the spacing (a receiver overrun, a paused recorder, a loop of
// the transmission) nothing tells how many frames went with the lost bits:
// the frames after it are handed on unplaced.
//
// With a manifest a good frame's CRC names the places it can have, and the
// frames of a run on one spacing narrow them together: every good frame the
// run keeps inside the file must carry the manifest's CRC for its place.  A
// frame that a place would put past the end (or before block 0) is no proof
// against that place: a sender that repeats the file puts the next lap's
// block 0 there, right after the last block or after a pause, and only an
// exact repeat keeps the spacing across it.  So a run that only staying
// inside the file would place (blocks that share a CRC) stays open, unless
// the CRC fields of its damaged frames settle it as they do a run with no
// good frame (below); and no frame is placed past the end or before block 0:
// it goes unplaced.  A good frame that the run refutes but whose CRC the
// manifest holds starts a new run there, as a new pass within the capture
// (a loop); one whose CRC the manifest lacks is refuted, counted bad.  A run with no good frame
// (below the waterfall) is placed by the CRC fields its damaged frames
// carry: the field is 16 bits of the frame's 4,160, and comes through where
// the block does not; two frames whose fields the manifest has at one
// offset, more than at any other, place the run.

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "check/manifest.h"
#include "frame/frame_scanner.h"

namespace braxel {

// A frame with its block number in the file.
struct PlacedFrame {
  const ScannedFrame& frame;
  std::int64_t block;     // the frame's block in the file (frame.block is the scanner's)
  std::uint32_t ordinal;  // the frame's place in its capture's scan, from 0
  bool disagrees;         // good, but the manifest refutes it: it counts as bad
  // False when no evidence places the frame: `block` is then only the
  // scanner's guess, for the report, and no ledger takes the frame in.
  bool placed = true;
  // The frame starts a new run: the spacing broke before it (or, with a
  // manifest, the numbering restarted on the spacing), and `lost_bits` is
  // how many bits the line seems to have lost there, short of whole frames
  // (0 to FRAME_BITS - 1: the spacing tells nothing of whole frames lost).
  bool after_break = false;
  std::int64_t lost_bits = 0;
  // An unplaced good frame whose place the capture left open between a few:
  // the offsets still possible (its block would be frame.block + offset),
  // for the other passes to decide.  Valid during the placed() call only.
  const std::vector<std::int64_t>* open_offsets = nullptr;
};

class PlacedSink {
 public:
  virtual ~PlacedSink() = default;
  virtual void placed(const PlacedFrame& frame) = 0;
};

// While the manifest leaves a run's place open, its frames are held back as
// small records, and its good blocks once each (a run of identical blocks
// holds one).  At most this many different good blocks ...
#ifndef BRAXCHK_PENDING_FRAMES
#define BRAXCHK_PENDING_FRAMES 16
#endif
inline constexpr std::size_t DEFAULT_PENDING_FRAMES = BRAXCHK_PENDING_FRAMES;
// ... and this many frames: beyond either, the frames held go on unplaced,
// and so do the run's later ones until the run is placed.
#ifndef BRAXCHK_HELD_FRAMES
#define BRAXCHK_HELD_FRAMES (BRAXCHK_PENDING_FRAMES >= 16 ? 4096 : 16 * BRAXCHK_PENDING_FRAMES)
#endif
inline constexpr std::size_t DEFAULT_HELD_FRAMES = BRAXCHK_HELD_FRAMES;

// Takes one capture's frames from the scanner and hands them on, in the same
// order, with their blocks in the file (see the top of this file).  Memory:
// the manifest's places for one run's first good frame, and the bounds
// above, whatever the capture's length.
class BlockNumbering final : public FrameSink {
 public:
  BlockNumbering(const ManifestCrcs* manifest, PlacedSink& out,
                 std::size_t max_blocks = DEFAULT_PENDING_FRAMES,
                 std::size_t max_frames = DEFAULT_HELD_FRAMES);
  void frame(const ScannedFrame& frame) override;
  // The capture has ended: hands on what is still held back, unplaced if
  // its place stayed open.
  void finish();

 private:
  // Where a run of frames lies: its spacing and, once known, its offset.
  struct Spacing {
    bool live = false;
    bool anchored = false;  // the anchor below is set
    bool placed = false;  // its place in the file is known
    std::int64_t offset = 0;       // block in the file minus the scanner's number
    std::uint64_t anchor_bit = 0;  // the last good frame (else the first frame)
    std::int64_t anchor_block = 0;
  };
  // A run of frames on one spacing.
  struct Run : Spacing {
    bool restart = false;   // started by a frame another run refuted: placed by two good frames
    bool any_good = false;  // `offsets` was filled from a good frame
    bool holding = true;    // false once the bounds were passed: frames go on unplaced
    std::int64_t good = 0;
    std::vector<std::int64_t> offsets;  // offsets still possible, until placed
    // While good frames leave more than one offset, or none named any: the
    // offsets the damaged frames' CRC fields name, and how many name each.
    struct Vote {
      std::int64_t offset;
      std::uint32_t count;
    };
    std::vector<Vote> votes;
    std::uint32_t voters = 0;  // damaged frames looked up in the manifest
  };
  // A good block held back, once for all its identical copies.
  struct Slot {
    std::array<std::uint8_t, BLOCK_LEN> data;
    std::uint16_t crc;
  };
  enum class Release { placed, unplaced, refuted };
  enum class Fate : std::uint8_t { follow, unplaced, refuted };
  // A frame held back: the scanner's fields of it but its block, which is
  // kept in slots_ (good copies) or dropped (damaged ones).
  static constexpr std::size_t HEAD_LEN = offsetof(ScannedFrame, data);
  struct Held {
    std::uint8_t head[HEAD_LEN];
    std::uint32_t ordinal;
    std::int32_t lost_bits;
    std::uint8_t slot;  // its block in slots_, or NO_SLOT
    Fate fate;
    bool after_break;
    bool on_spacing;
  };
  static constexpr std::uint8_t NO_SLOT = 0xFF;

  bool fits_spacing(const Spacing& run, const ScannedFrame& f) const;
  std::int64_t lost_bits_to(const Spacing& run, const ScannedFrame& f) const;
  void begin_run(const Spacing& where, bool restart);
  bool inside(std::int64_t offset, const ScannedFrame& f) const;
  bool agrees(std::int64_t offset, const ScannedFrame& f) const;
  bool allows(std::int64_t offset, const ScannedFrame& f) const;
  bool evidence(const ScannedFrame& f) const;
  bool in_manifest(std::uint16_t crc) const;
  bool fits_run(const ScannedFrame& good);
  bool start_places(const ScannedFrame& f);
  void add(const ScannedFrame& f, std::uint32_t ordinal, bool after_break, std::int64_t lost_bits);
  void narrow(const ScannedFrame& f);
  void vote(const ScannedFrame& f);
  bool votes_place(bool at_end);
  void place_run();
  void hold(const ScannedFrame& f, std::uint32_t ordinal, Fate fate, bool after_break,
            std::int64_t lost_bits);
  void release(Release how, const std::vector<std::int64_t>* open_offsets = nullptr);
  void emit(const ScannedFrame& f, std::uint32_t ordinal, Fate fate, bool after_break,
            std::int64_t lost_bits, bool on_spacing = false,
            const std::vector<std::int64_t>* open_offsets = nullptr);

  const ManifestCrcs* manifest_;
  PlacedSink& out_;
  std::size_t max_blocks_;
  std::size_t max_frames_;
  Run run_;   // the run frames go to now
  Spacing prev_;  // the placed run before it, which a stray frame may have cut short
  // Made when first needed and kept for the capture: room for max_frames_
  // records, and each block slot (at most max_blocks_) as it is first used.
  std::unique_ptr<Held[]> held_;
  std::size_t held_count_ = 0;
  std::unique_ptr<Slot> slots_[DEFAULT_PENDING_FRAMES];
  std::size_t slots_used_ = 0;
  // Where a held frame is rebuilt to be handed on: made when first needed,
  // on the heap (a frame's block is much for a small stack).
  std::unique_ptr<ScannedFrame> scratch_;
  std::uint32_t next_ordinal_ = 0;
};

}  // namespace braxel
