#include "check/audio_input.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/demodulator.h"
#include "audio/g3ruh.h"
#include "audio/wav.h"
#include "check/line_bits.h"

namespace braxel::check {
namespace {

// Samples demodulated at a time: the bits they give (a quarter of them at
// most) are what the input holds back between reads.
constexpr std::size_t SAMPLES_LEN = 8192;

// A decision as a soft value on the scale of LineValue (HARD_VALUE for a
// bit at the line's level), never 0, its sign the decision's.
std::uint8_t soft_byte(const audio::DemodBit& bit) {
  float v = bit.soft * static_cast<float>(HARD_VALUE);
  v = std::clamp(v, -127.0f, 127.0f);
  auto q = static_cast<int>(v < 0 ? v - 0.5f : v + 0.5f);
  if (q == 0 || (q > 0) != (bit.value != 0)) q = bit.value != 0 ? 1 : -1;
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(q));
}

class AudioCapture final : public platform::InputFile, public Recording {
 public:
  AudioCapture(std::unique_ptr<platform::InputFile> file, std::uint16_t channel)
      : file_(std::move(file)), wav_(*file_, channel), samples_(SAMPLES_LEN) {
    bits_.reserve(SAMPLES_LEN / audio::MIN_SAMPLES_PER_BIT + 2);
    start();
  }

  std::uint64_t length() const override { return LENGTH_UNKNOWN; }

  bool failed() const override { return failed_; }
  const std::string& refusal() const override { return refusal_; }
  SignalReading signal() const override {
    SignalReading s = signal_;
    if (demod_) {
      const audio::DemodStats stats = demod_->stats();
      s.eye = stats.locked_bits > 0;
      s.ebn0_db = stats.ebn0_db;
      s.clock_ppm = stats.clock_ppm;
    }
    return s;
  }

  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    if (failed_) return -1;
    while (taken_ == bits_.size()) {
      if (ended_) return 0;
      bits_.clear();
      taken_ = 0;
      const std::ptrdiff_t got = wav_.read(samples_.data(), samples_.size());
      if (got < 0) {
        failed_ = true;
        return -1;
      }
      if (got == 0) ended_ = true;
      measure(static_cast<std::size_t>(got));
      demod_->feed(samples_.data(), static_cast<std::size_t>(got), bits_);
    }
    std::size_t give = std::min(n, bits_.size() - taken_);
    for (std::size_t i = 0; i < give; ++i) {
      buf[i] = soft_byte(bits_[taken_ + i]);
      if (given_ % CLOCK_STEP == 0) clock_[(given_ / CLOCK_STEP) % CLOCK_MARKS] = bits_[taken_ + i].sample;
      ++given_;
    }
    taken_ += give;
    return static_cast<std::ptrdiff_t>(give);
  }

 private:
  // The header read and the demodulator made for its rate, or the
  // recording refused before any filter is built.
  void start() {
    const audio::WavStatus status = wav_.start();
    const std::uint32_t rate = wav_.format().rate;
    failed_ = true;
    if (status == audio::WavStatus::read_failed) return;
    if (status != audio::WavStatus::ok) {
      refusal_ = wav_.refusal();
    } else if (rate < audio::MIN_RATE) {
      refusal_ = "rate " + std::to_string(rate) + " Hz: below " + std::to_string(audio::MIN_RATE);
    } else if (rate > audio::MAX_RATE) {
      refusal_ = "rate " + std::to_string(rate) + " Hz: above " + std::to_string(audio::MAX_RATE);
    } else {
      failed_ = false;
      demod_ = std::make_unique<audio::Demodulator>(static_cast<double>(rate));
    }
  }

  // The signal's figures over the `n` samples just read.
  void measure(std::size_t n) {
    if (n == 0) return;
    double sum = 0, squares = 0, peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = samples_[i];
      sum += v;
      squares += v * v;
      peak = std::max(peak, std::fabs(v));
    }
    const double count = static_cast<double>(n);
    samples_read_ += n;
    signal_.known = true;
    signal_.seconds = static_cast<double>(samples_read_) / wav_.format().rate;
    signal_.dc = sum / count;
    signal_.peak = peak;
    // Silence shows as the floor of 16-bit samples rather than minus infinity.
    signal_.level_dbfs = 10.0 * std::log10(std::max(squares / count, 1e-10));
  }

  bool seconds_at(std::uint64_t bit, double& seconds) const override {
    const std::uint64_t mark = bit / CLOCK_STEP;
    if (!demod_ || bit >= given_ || mark + CLOCK_MARKS <= (given_ - 1) / CLOCK_STEP) return false;
    // Between marks the bits come at the nominal rate: a recording's clock
    // error moves that by a few samples over a mark.
    const double sample = clock_[mark % CLOCK_MARKS] +
                          static_cast<double>(bit % CLOCK_STEP) * wav_.format().rate / audio::BIT_RATE;
    seconds = sample / wav_.format().rate;
    return true;
  }

  bool demod_stats(audio::DemodStats& stats) const override {
    if (!demod_) return false;
    stats = demod_->stats();
    return true;
  }

 private:
  // Every CLOCK_STEP-th bit's place in the recording, for the last
  // CLOCK_MARKS of them: the scanner reports a frame well within that many
  // bits after it, in memory fixed whatever the recording's length.
  static constexpr std::uint64_t CLOCK_STEP = 64;
  static constexpr std::size_t CLOCK_MARKS = 16384;

  std::unique_ptr<platform::InputFile> file_;
  audio::WavReader wav_;
  std::unique_ptr<audio::Demodulator> demod_;
  std::vector<float> samples_;
  std::vector<audio::DemodBit> bits_;
  std::size_t taken_ = 0;
  std::uint64_t given_ = 0;
  std::vector<double> clock_ = std::vector<double>(CLOCK_MARKS);
  bool ended_ = false;
  bool failed_ = false;
  std::string refusal_;
  std::uint64_t samples_read_ = 0;
  SignalReading signal_;
};

}  // namespace

std::unique_ptr<platform::InputFile> as_recording(std::unique_ptr<platform::InputFile> file,
                                                  const Recording** recording, std::uint16_t channel) {
  auto capture = std::make_unique<AudioCapture>(std::move(file), channel);
  if (recording != nullptr) *recording = capture.get();
  return capture;
}

}  // namespace braxel::check
