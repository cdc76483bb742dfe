#pragma once
// Reading a capture through the frame scanner: once for its report and
// ledger, and again, for a merge, for the good copies chosen from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/build_features.h"
#include "check/line_bits.h"
#include "check/record_store.h"
#include "frame/frame_scanner.h"
#include "platform/platform.h"

// Capture bytes read at a time.
#ifndef BRAXCHK_READ_LEN
#define BRAXCHK_READ_LEN (256 * 1024)
#endif

namespace braxel {

namespace check {
class Recording;
}

inline constexpr std::size_t CAPTURE_READ_LEN = BRAXCHK_READ_LEN;

// The name that stands for standard input, as braxmod's `-o -` stands for
// standard output: how a live recording comes from a pipe on every
// platform.
inline bool is_standard_input(const std::string& name) { return name == "-"; }

// Where the check's inputs come from: the platform's files by name, or in
// the unit tests captures that change between readings or count what is
// open.
class InputFiles {
 public:
  virtual ~InputFiles() = default;
  virtual std::unique_ptr<platform::InputFile> open(const std::string& name) const {
    return is_standard_input(name) ? platform::open_standard_input() : platform::open_input(name);
  }
};

// How a capture's bytes stand: as the scanner reads them, a recording to
// demodulate (audio_input.h), or soft decisions to slice into hard bits.
struct CaptureForm {
  bool audio = false;
  bool soft = false;
  LineForm soft_form = LineForm::soft_f32;  // with `soft`
  std::uint16_t channel = 0;                 // with `audio`: the recording's channel read, 0 the first
};

// `input`, a capture of soft decisions in `form`, as the scanner reads it:
// one hard bit a byte.
std::unique_ptr<platform::InputFile> as_hard_bits(std::unique_ptr<platform::InputFile> input, LineForm form);

// The captures, opened through `files` and read in their form.
class CaptureFiles final : public InputFiles {
 public:
  CaptureFiles(const InputFiles& files, const CaptureForm& form) : files_(files), form_(form) {}
  std::unique_ptr<platform::InputFile> open(const std::string& name) const override { return wrap(files_.open(name)); }
  // A capture opened as a file, to be read in its form; with `recording`,
  // a recording's view is given there (null for other forms).
  std::unique_ptr<platform::InputFile> wrap(std::unique_ptr<platform::InputFile> file,
                                            const check::Recording** recording = nullptr) const;

 private:
  const InputFiles& files_;
  CaptureForm form_;
};

// Whether `input` can be read once more from its start by opening its name
// again: a file whose length is known.  A pipe or a device cannot.
inline bool readable_again(const platform::InputFile& input) { return input.length() != LENGTH_UNKNOWN; }

// Feeds the whole of `input` to a new scanner and its frames to `sink`,
// through `buf` (CAPTURE_READ_LEN bytes); false if a read failed.  With
// `coding`, gives there the decoders of the frames found, and whether
// there was one (see FrameScanner::coding()).  Once `*stop` is true (the
// sink's output refused a write), it reads no further.
bool scan_capture(ByteSource& input, const ScanOptions& options, FrameSink& sink, std::uint8_t* buf,
                  LineCoding* coding = nullptr, bool* coded = nullptr, const bool* stop = nullptr);

// Reads the capture `name` (opened from `files`) again for the good copies
// chosen from it, in the order of its scan.  `wanted` holds their ordinals
// (their places in the capture's scan), sorted.  A copy asked for after the
// scan has passed it (a capture whose block numbers do not rise with its
// frames) starts the scan over.  The capture is open from the first fetch
// until the last copy wanted is given, or until close().  `name`, `options`
// and `files` must outlive it.
class Replay final : public FrameSink {
 public:
  Replay(const InputFiles& files, const std::string& name, const ScanOptions& options,
         GrowingList<std::uint32_t> wanted)
      : files_(files), name_(name), options_(options), wanted_(std::move(wanted)) {}

  // Gives the block of the frame at `ordinal` in `out`, reading through
  // `buf` (CAPTURE_READ_LEN bytes); false if the capture cannot be read or
  // no longer holds it.
  bool fetch(std::uint32_t ordinal, std::uint8_t* out, std::uint8_t* buf);
  // Whether the capture is open now.
  bool is_open() const { return input_ != nullptr; }
  // Closes the capture, to free its descriptor: a later fetch reads it
  // again from the start.
  void close();
  // For the caller's choice of which capture to close: when it last gave a copy.
  std::size_t last_use = 0;

  void frame(const ScannedFrame& f) override;

 private:
  struct Kept {
    std::uint32_t ordinal;
    std::array<std::uint8_t, BLOCK_LEN> data;
  };

  std::vector<Kept>::iterator find(std::uint32_t ordinal);
  bool restart();

  const InputFiles& files_;
  const std::string& name_;
  const ScanOptions& options_;
  bool is_wanted(std::uint32_t ordinal) const;

  GrowingList<std::uint32_t> wanted_;  // one per copy chosen from the capture
  std::size_t given_ = 0;
  std::unique_ptr<platform::InputFile> input_;
  std::unique_ptr<FrameScanner> scanner_;
  std::uint32_t next_ = 0;
  bool ended_ = false;
  static constexpr std::uint32_t TAKEN = UINT32_MAX;
  std::vector<Kept> kept_;
  std::size_t head_ = 0;  // kept_ before it all taken
};

}  // namespace braxel
