#pragma once
// The receiving side of the transmit file: finds frames in a capture of the
// line, decodes their blocks, checks their CRCs and numbers them by their
// spacing.  A capture is the bit stream that came off the line, in any
// packing; frames may sit at any bit position, with either polarity, and
// their bytes may have gone out most or least significant bit first.  The
// scanner finds all of that by itself and reports what it found per frame.
//
// Memory is a fixed window, whatever the capture's size: the scanner keeps
// only the bits a frame can still need (BRAXEL_SCAN_WINDOW_WORDS words) and
// a few candidates held until the first good frame places them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame/frame_format.h"
#include "frame/line_coding.h"
#include "frame/sync_search.h"

namespace braxel {

// Line bits from one frame's sync word to the next on a continuous capture.
inline constexpr std::uint64_t FRAME_BITS = FRAME_LEN * 8;
// Bit slips followed: k spacings after the last good frame, a sync word
// within SLIP_BITS_PER_FRAME * k bits (at most SLIP_MAX_BITS) of its place
// on the spacing is taken as that place's frame, good or bad.  A good frame
// further off is still found (a full search covers every place between) and
// numbered by the nearest place on the spacing.
inline constexpr std::uint64_t SLIP_BITS_PER_FRAME = 8;
inline constexpr std::uint64_t SLIP_MAX_BITS = 64;
// How far from its place on the spacing a sync word `gap` spacings after
// the last good frame may sit and still be that place's frame: the one
// tolerance the scanner follows and the numbering holds frames to.
constexpr std::uint64_t slip_tolerance(std::uint64_t gap) noexcept {
  return SLIP_BITS_PER_FRAME * gap < SLIP_MAX_BITS ? SLIP_BITS_PER_FRAME * gap : SLIP_MAX_BITS;
}

struct ScanOptions {
  BitPacking packing = BitPacking::msb_first;
  // The decoders the capture is read through (descramble, nrzi); each
  // frame's polarity and bit order are found from its sync word.
  LineCoding coding;
  unsigned max_sync_errors = DEFAULT_MAX_SYNC_ERRORS;
  // Find the decoders instead: the capture is scanned through each of the
  // LineCoding::DECODERS settings at once until the first good frame (or
  // run of damaged ones) of one of them is settled (the earliest in the
  // capture; on a tie, the first in their order), and then through that
  // one alone.  `coding` is not looked at.  The build for size
  // (BRAXEL_SCAN_COMPACT) takes it as given instead.
  bool find_coding = false;
};

// Whether this build finds the line coding (ScanOptions::find_coding): the
// build for size does not.
bool scanner_finds_coding() noexcept;

// One frame found in a capture: a sync word within max_sync_errors whose
// place fits the frame spacing of a good frame, or that carries a good CRC.
// A chance match can pass a CRC, so a good CRC off the spacing counts only
// with fill before its sync word (where the capture starts inside its
// preamble: fill after its CRC, or nothing to see on either side), or with
// a second good frame one spacing on that lies inside no frame.  Damaged
// frames with fill on both sides, a spacing apart, are a run without any
// good frame (BRAXEL_SCAN_RUN_FRAMES of them, the last with a clean sync
// word).  A capture with neither has no frames.
struct ScannedFrame {
  // Block number by the spacing, counted from this capture's first good
  // frame (0), or the last frame of the first run of damaged ones where
  // that came first.  Frames before it get negative numbers.
  std::int64_t block = 0;
  // Position of the sync word's first bit in the capture's bit stream
  // (after descrambling and NRZI decoding), counted from 0.
  std::uint64_t bit_offset = 0;
  // The decoders it was read through, and its polarity and bit order.
  LineCoding coding;
  unsigned sync_errors = 0;
  // False when the capture ends before the block and its CRC.
  bool complete = false;
  std::uint16_t crc_found = 0;     // as carried by the frame
  std::uint16_t crc_computed = 0;  // over the block as received
  bool good = false;               // complete and the two CRCs agree
  // How the line treated the fill before the sync word (the last frame's
  // postamble and this one's preamble, bits known in advance): of
  // `fill_known` decoded bits counted, `fill_wrong` were not the fill's.
  // Only words that are fill are counted: where the capture starts, a
  // stretch without signal or another frame is not, and tells nothing of
  // the line's error rate.  They were decoded through `coding`'s
  // decoders: a line error is one wrong bit plain, and more behind them
  // (LineCoding::spread()).
  std::uint16_t fill_known = 0;
  std::uint16_t fill_wrong = 0;
  std::array<std::uint8_t, BLOCK_LEN> data{};  // the block as received
};

// Receives the frames of one capture in increasing bit_offset order.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void frame(const ScannedFrame& frame) = 0;
};

// Scans one capture fed in pieces of any size.
class FrameScanner {
 public:
  explicit FrameScanner(const ScanOptions& options);
  ~FrameScanner();
  FrameScanner(const FrameScanner&) = delete;
  FrameScanner& operator=(const FrameScanner&) = delete;

  // Takes the next `n` capture bytes and reports every frame that is now
  // settled.
  void feed(const std::uint8_t* data, std::size_t n, FrameSink& sink);
  // The capture has ended: reports what is left, a frame cut off by the end
  // among it (complete = false).
  void finish(FrameSink& sink);

  // The decoders of the frames reported: the options' own, or the ones
  // found.  False while find_coding has not chosen them (and after the
  // end of a capture with no good frame through any).
  bool coding(LineCoding& found) const noexcept;

 private:
  struct State;
  struct Trials;
  void choose_coding(FrameSink& sink);
  std::unique_ptr<State> state_;    // the coding's scan, once known
  std::unique_ptr<Trials> trials_;  // every coding's, until then
};

}  // namespace braxel
