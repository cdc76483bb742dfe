#pragma once
// Places the frames of one capture in the sent file.  The scanner numbers a
// capture's frames from its first good frame; without a manifest that frame
// is block 0, with one it is the block whose CRC it carries, and every
// later good frame must then carry the manifest's CRC for its place.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/manifest.h"
#include "frame/frame_scanner.h"

namespace braxel {

// A frame with its block number in the file.
struct PlacedFrame {
  const ScannedFrame& frame;
  std::int64_t block;     // the frame's block in the file (frame.block is the scanner's)
  std::uint32_t ordinal;  // the frame's place in its capture's scan, from 0
  bool disagrees;         // good, but not what the manifest has for `block`
};

class PlacedSink {
 public:
  virtual ~PlacedSink() = default;
  virtual void placed(const PlacedFrame& frame) = 0;
};

// Good frames held back at most while the manifest leaves the first good
// frame's block open, unless the caller says otherwise.
#ifndef BRAXCHK_PENDING_FRAMES
#define BRAXCHK_PENDING_FRAMES 16
#endif
inline constexpr std::size_t DEFAULT_PENDING_FRAMES = BRAXCHK_PENDING_FRAMES;

// Takes one capture's frames from the scanner and hands them on, in the same
// order, with their blocks in the file.  With a manifest the first good
// frame's CRC may stand at several places in it (identical blocks): the
// frames are held back until the CRCs of the later good frames at their
// places leave one, or until `max_pending` good frames wait, or until the
// capture ends; the earliest place still possible is taken then.  A first
// good frame whose CRC the manifest lacks leaves the scanner's numbers as
// they are, and it is reported as disagreeing.
class BlockNumbering final : public FrameSink {
 public:
  BlockNumbering(const ManifestCrcs* manifest, PlacedSink& out,
                 std::size_t max_pending = DEFAULT_PENDING_FRAMES);
  void frame(const ScannedFrame& frame) override;
  // The capture has ended: hands on what is still held back.
  void finish();

 private:
  struct Held {
    ScannedFrame frame;
    std::uint32_t ordinal;
  };
  void start(const ScannedFrame& first);
  void narrow(const ScannedFrame& good);
  void settle();
  void pass(const ScannedFrame& frame, std::uint32_t ordinal);

  const ManifestCrcs* manifest_;
  PlacedSink& out_;
  std::size_t max_pending_;
  bool settled_;
  bool started_ = false;
  std::int64_t offset_ = 0;  // block in the file minus the scanner's number
  std::int64_t first_block_ = 0;  // the scanner's number for the first good frame
  std::vector<std::uint32_t> candidates_;  // places of the first good frame still possible
  std::vector<Held> held_;
  std::size_t held_good_ = 0;
  std::uint32_t next_ordinal_ = 0;
};

}  // namespace braxel
