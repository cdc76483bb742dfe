#pragma once
// Finding the line coding (ScanOptions::find_coding): every coding scanned
// side by side until one of them settles its first good frame.  Not for use
// outside the scanner's own files.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/frame_scanner.h"
#include "frame/scan_state.h"

namespace braxel {

#if !defined(BRAXEL_SCAN_COMPACT)
// One scan per coding, each reporting into a sink of its own that holds its
// frames back.  A coding's first good frame is settled once every other
// coding has searched past it without one, or found its own later: the
// choice depends on the capture alone, never on how it was cut into
// pieces.  Until then a coding holds back no more than the frames of the
// few spacings the others lag behind.
struct FrameScanner::Trials {
  static constexpr int CODINGS = static_cast<int>(LineCoding::DECODERS);

  class Held final : public FrameSink {
   public:
    std::vector<ScannedFrame> frames;
    bool found = false;
    std::uint64_t first_good = 0;
    // A coding is found by its first frame that places the spacing: the
    // first good one, or the last of a run of damaged ones (block 0).
    void frame(const ScannedFrame& f) override {
      if (!found && (f.good || f.block == 0)) {
        found = true;
        first_good = f.bit_offset;
      }
      frames.push_back(f);
    }
  };

  explicit Trials(const ScanOptions& o) {
    for (int i = 0; i < CODINGS; ++i) {
      ScanOptions t = o;
      t.coding = LineCoding::of_decoders(static_cast<unsigned>(i));
      scans[i] = std::make_unique<State>(t);
    }
    convert = conversion_for(o.packing);
  }

  template <BitPacking Packing>
  static void convert_all(State* const* s, const std::uint8_t* p, std::size_t count) noexcept;

  using ConvertAllFn = void (*)(State* const*, const std::uint8_t*, std::size_t) noexcept;
  static ConvertAllFn conversion_for(BitPacking packing) noexcept;

  // Feeds every scan the same bytes, as each one's feed() would take them:
  // whole groups converted together, as many as the fullest window has
  // room for, and each window processed when full.
  void feed(const std::uint8_t* data, std::size_t n);

  // The coding chosen, or -1 while that is not known.
  int chosen() const noexcept;

  std::unique_ptr<State> scans[CODINGS];
  Held held[CODINGS];
  ConvertAllFn convert;
};
#else
struct FrameScanner::Trials {};
#endif

}  // namespace braxel
