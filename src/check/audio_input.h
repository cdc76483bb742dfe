#pragma once
// braxchk --audio: a recording of the line, as it comes from an FM
// discriminator, read as a capture.  The recording is demodulated as it is
// read, and its line bits handed on one a byte (BitPacking::unpacked),
// still scrambled, so that the scanner does with them what it does with a
// capture from a hardware modem: polarity, sync, numbering, passes.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

// Builds with the sound-card modem (all but MS-DOS) define BRAXCHK_AUDIO=1
// for braxchk and link audio_input.cpp; BRAXCHK.EXE has no --audio.
#ifndef BRAXCHK_AUDIO
#define BRAXCHK_AUDIO 0
#endif

// braxchk's help line for --audio, empty where there is none.
#if BRAXCHK_AUDIO
#define BRAXCHK_AUDIO_HELP "  --audio              captures are WAV recordings from an FM receiver\n"
#else
#define BRAXCHK_AUDIO_HELP ""
#endif

namespace braxel::audio {
struct DemodStats;
}

namespace braxel::check {

inline constexpr bool AUDIO_CAPTURES = BRAXCHK_AUDIO != 0;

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

// `file` read as a WAV recording (16-bit PCM or 32-bit float, the first
// channel, at least 38,400 samples a second) whose line bits the returned
// input gives as soft decisions, one signed byte a bit (LineForm::soft_s8,
// on LineValue's scale).  A file that turns out to be no such recording
// fails on its first read.  With `clock`, gives there the recording's clock,
// which lives as long as the input.
#if BRAXCHK_AUDIO
std::unique_ptr<platform::InputFile> as_recording(std::unique_ptr<platform::InputFile> file,
                                                  const RecordingClock** clock = nullptr);
#else
inline std::unique_ptr<platform::InputFile> as_recording(std::unique_ptr<platform::InputFile> file,
                                                         const RecordingClock** clock = nullptr) {
  if (clock != nullptr) *clock = nullptr;
  return file;
}
#endif

}  // namespace braxel::check
