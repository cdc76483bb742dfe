/*
 * Turns opened captures into frames, in one straight scan or in repeated scans that pull out
 * chosen blocks. Files are first wrapped, so that audio and soft captures reach the scanner as one
 * hard bit a byte and others pass unchanged. scan_capture() drives a scanner to the end of its
 * input, while Replay is its own scanner's sink and reads on only until the block asked for is
 * held. Ordinals count frames from 0 in scan order, so a replay must use the form and options of
 * the scan they came from.
 */
#include "check/capture_read.h"

#include <algorithm>
#include <cstring>

#include "check/audio_input.h"

namespace braxel {

namespace {

// Soft decisions sliced into hard bits as they are read.
class SoftCapture final : public platform::InputFile {
 public:
  SoftCapture(std::unique_ptr<platform::InputFile> file, LineForm form)
      : file_(std::move(file)),
        slicer_(form),
        raw_(std::make_unique_for_overwrite<std::uint8_t[]>(RAW_LEN)),
        bits_(std::make_unique_for_overwrite<std::uint8_t[]>(RAW_LEN)) {}

  std::uint64_t length() const override { return LENGTH_UNKNOWN; }

  // Loops because a chunk may hold too little for one whole soft value, and returning 0 for it
  // would pass for the end of the input.
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    while (taken_ == made_) {
      const std::ptrdiff_t got = file_->read(raw_.get(), RAW_LEN);
      if (got <= 0) return got;
      made_ = slicer_.slice(raw_.get(), static_cast<std::size_t>(got), bits_.get());
      taken_ = 0;
    }
    const std::size_t give = std::min(n, made_ - taken_);
    std::memcpy(buf, bits_.get() + taken_, give);
    taken_ += give;
    return static_cast<std::ptrdiff_t>(give);
  }

 private:
  static constexpr std::size_t RAW_LEN = CAPTURE_READ_LEN;
  std::unique_ptr<platform::InputFile> file_;
  SoftSlicer slicer_;
  // Not cleared first: every byte is written before it is read.
  std::unique_ptr<std::uint8_t[]> raw_;
  std::unique_ptr<std::uint8_t[]> bits_;  // at most one a raw byte
  std::size_t made_ = 0;
  std::size_t taken_ = 0;
};

}  // namespace

std::unique_ptr<platform::InputFile> as_hard_bits(std::unique_ptr<platform::InputFile> input, LineForm form) {
  return std::make_unique<SoftCapture>(std::move(input), form);
}

std::unique_ptr<platform::InputFile> CaptureFiles::wrap(std::unique_ptr<platform::InputFile> file,
                                                        const check::Recording** recording) const {
  // Cleared before anything else, so that a file that did not open also leaves the caller a null
  // view.
  if (recording != nullptr) *recording = nullptr;
  if (!file) return file;
  // Audio wins if both flags are set. The demodulated bits are themselves soft decisions, so they
  // need the slicer too.
  if (BRAXCHK_AUDIO && form_.audio)
    return as_hard_bits(check::as_recording(std::move(file), recording, form_.channel), LineForm::soft_s8);
  if (BRAXCHK_SOFT && form_.soft) return as_hard_bits(std::move(file), form_.soft_form);
  return file;
}

bool scan_capture(ByteSource& input, const ScanOptions& options, FrameSink& sink, std::uint8_t* buf,
                  LineCoding* coding, bool* coded, const bool* stop) {
  FrameScanner scanner(options);
  for (;;) {
    // Stopping counts as success, but skips finish() and leaves `coding` and `coded` unwritten.
    if (stop != nullptr && *stop) return true;
    const std::ptrdiff_t got = input.read(buf, CAPTURE_READ_LEN);
    if (got < 0) return false;
    if (got == 0) break;
    scanner.feed(buf, static_cast<std::size_t>(got), sink);
  }
  scanner.finish(sink);
  LineCoding found = options.coding;
  const bool known = scanner.coding(found);
  if (coding != nullptr) *coding = found;
  if (coded != nullptr) *coded = known;
  return true;
}

bool Replay::fetch(std::uint32_t ordinal, std::uint8_t* out, std::uint8_t* buf) {
  // A failed restart can be ignored here: it leaves no input, so the loop below tries once more
  // and reports it.
  if (ordinal < next_ && find(ordinal) == kept_.end()) restart();
  for (;;) {
    const auto it = find(ordinal);
    if (it != kept_.end()) {
      std::memcpy(out, it->data.data(), BLOCK_LEN);
      // Copies are asked for nearly in order: none is erased from the middle.
      it->ordinal = TAKEN;
      while (head_ < kept_.size() && kept_[head_].ordinal == TAKEN) ++head_;
      // With 3, 7 and 9 kept, giving 7 leaves head_ at 0, giving 3 moves it to 2, and giving 9
      // empties the list.
      if (head_ == kept_.size()) kept_.clear(), head_ = 0;
      if (++given_ >= wanted_.size()) close();
      return true;
    }
    if (!input_ && !restart()) return false;
    if (ended_) return false;
    const std::ptrdiff_t got = input_->read(buf, CAPTURE_READ_LEN);
    if (got < 0) return false;
    if (got == 0) {
      // Finishing may still deliver frames, so the loop searches once more before ended_ makes it
      // give up.
      scanner_->finish(*this);
      ended_ = true;
    } else {
      scanner_->feed(buf, static_cast<std::size_t>(got), *this);
    }
  }
}

void Replay::frame(const ScannedFrame& f) {
  // Damaged frames take a number too; skipping them would shift every later ordinal.
  const std::uint32_t ordinal = next_++;
  if (is_wanted(ordinal)) kept_.push_back(Kept{ordinal, f.data});
}

// Needs wanted_ sorted. For 2 in {0, 1, 3}, mid 1 holds 1 and moves low to 2, then mid 2 holds 3
// and moves high to 2: not wanted.
bool Replay::is_wanted(std::uint32_t ordinal) const {
  std::size_t low = 0, high = wanted_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::uint32_t w = wanted_[mid];
    if (w == ordinal) return true;
    if (w < ordinal) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return false;
}

std::vector<Replay::Kept>::iterator Replay::find(std::uint32_t ordinal) {
  return std::find_if(kept_.begin() + static_cast<std::ptrdiff_t>(head_), kept_.end(),
                      [&](const Kept& k) { return k.ordinal == ordinal; });
}

void Replay::close() {
  scanner_.reset();
  input_.reset();
  kept_.clear();
  head_ = 0;
}

// given_ is not reset, so copies given before a restart still count towards closing the capture.
bool Replay::restart() {
  scanner_.reset();
  input_ = files_.open(name_);
  if (!input_) return false;
  scanner_ = std::make_unique<FrameScanner>(options_);
  next_ = 0;
  ended_ = false;
  kept_.clear();
  head_ = 0;
  return true;
}

}  // namespace braxel
