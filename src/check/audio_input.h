#pragma once
// braxchk --audio: a recording of the line, as it comes from an FM
// discriminator, read as a capture.  The recording is demodulated as it is
// read, and its line bits handed on one a byte (BitPacking::unpacked),
// still scrambled, so that the scanner does with them what it does with a
// capture from a hardware modem: polarity, sync, numbering, passes.

#include <cstdint>
#include <memory>
#include <string>

#include "check/build_features.h"
#include "check/signal_reading.h"
#include "platform/platform.h"

// braxchk's help line for --audio, empty where there is none.
#if BRAXCHK_AUDIO
#define BRAXCHK_AUDIO_HELP \
  "  --audio              captures are WAV recordings from an FM receiver\n" \
  "  --channel N          the recordings' channel to read (1 the first, the default)\n"
#else
#define BRAXCHK_AUDIO_HELP ""
#endif

namespace braxel::audio {
struct DemodStats;
}

namespace braxel::check {

// Where in a recording its line bits were taken.
class RecordingClock {
 public:
  virtual ~RecordingClock() = default;
  // The time in seconds from the recording's start of line bit `bit`
  // (counted from 0 as the input gives them), for one of the recent bits:
  // false for one older than the last million or so, or not given yet.
  virtual bool seconds_at(std::uint64_t bit, double& seconds) const = 0;
  // What the demodulator made of the recording so far: false before it
  // has begun (a file that is no recording).
  virtual bool demod_stats(audio::DemodStats& stats) const = 0;
};

// A recording being read: its clock, whether it could be read at all, and
// what it shows of the signal so far.
class Recording : public RecordingClock {
 public:
  // Whether the recording was refused or its header could not be read; its
  // reads then fail.
  virtual bool failed() const = 0;
  // Why it was refused ("rate 32000 Hz: below 38400", "A-law: not
  // supported"); empty for a read that failed, or none.
  virtual const std::string& refusal() const = 0;
  virtual SignalReading signal() const = 0;
};

// `file` read as a WAV recording (see audio/wav.h for the sample formats;
// channel `channel`, 0 the first) whose line bits the returned input gives
// as soft decisions, one signed byte a bit (LineForm::soft_s8, on
// LineValue's scale).  Its header is read at once: a file that is no such
// recording, or one of a rate outside audio::MIN_RATE to
// audio::MAX_RATE, fails its reads
// (see Recording::failed()).  With `recording`, gives there the recording,
// which lives as long as the input.
#if BRAXCHK_AUDIO
std::unique_ptr<platform::InputFile> as_recording(std::unique_ptr<platform::InputFile> file,
                                                  const Recording** recording = nullptr,
                                                  std::uint16_t channel = 0);
#else
inline std::unique_ptr<platform::InputFile> as_recording(std::unique_ptr<platform::InputFile> file,
                                                         const Recording** recording = nullptr,
                                                         std::uint16_t = 0) {
  if (recording != nullptr) *recording = nullptr;
  return file;
}
#endif

}  // namespace braxel::check
