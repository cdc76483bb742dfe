#pragma once
// WAV recordings: the RIFF container (and RF64, its 64-bit form) with PCM
// samples of 8 (unsigned) to 32 bits or 32-bit IEEE float, plain or in the
// extensible header: what sound card programs read and write.  The reader
// streams (a recording of hours goes through a fixed buffer) and gives one
// channel of the recording: a radio's data port may be on either input of
// a stereo card.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/byte_io.h"

namespace braxel::audio {

// pcm8 is unsigned (128 the middle), as the format has it; the others signed.
enum class SampleEncoding { pcm16, float32, pcm8, pcm24, pcm32 };

// Bytes a sample of `encoding` takes.
constexpr std::uint32_t sample_width(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::pcm8: return 1;
    case SampleEncoding::pcm16: return 2;
    case SampleEncoding::pcm24: return 3;
    case SampleEncoding::pcm32:
    case SampleEncoding::float32: return 4;
  }
  return 0;
}

struct WavFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleEncoding encoding = SampleEncoding::pcm16;
};

// Sample frames in a data chunk whose size the writer could not know (a
// recording to a pipe): such a chunk is read to the end of the input.
inline constexpr std::uint32_t WAV_SIZE_UNKNOWN = 0xFFFFFFFFu;

// The 44-byte header of a recording of `frames` sample frames (or
// WAV_SIZE_UNKNOWN), as the canonical PCM or float layout.  A size over the
// format's 4 GiB limit is written as unknown.
std::vector<std::uint8_t> wav_header(const WavFormat& format, std::uint64_t frames);

// Little-endian samples of `n` floats in [-1, 1] (clipped), appended to `out`.
void encode_samples(SampleEncoding encoding, const float* samples, std::size_t n,
                    std::vector<std::uint8_t>& out);

enum class WavStatus {
  ok,
  read_failed,  // the input could not be read
  not_wav,      // no RIFF/WAVE header with a format and a data chunk
  unsupported,  // a WAV of another sample format (A-law, ADPCM, ...), or without the channel asked for
};

// Reads one recording from `in`: start() reads the header up to the
// samples, then read() gives channel `channel` (0 the first) as floats.
class WavReader {
 public:
  explicit WavReader(ByteSource& in, std::uint16_t channel = 0) : in_(in), channel_(channel) {}

  WavStatus start();
  const WavFormat& format() const { return format_; }
  // Why start() refused the recording, for the user: "not a WAV file",
  // "A-law: not supported", "channel 2: the recording has 1".
  const std::string& refusal() const { return refusal_; }

  // Up to `n` samples of the channel into `out`, full scale at +-1
  // (float samples clipped to +-64, NaN and infinities read as 0);
  // 0 at the end of the data, -1 when a read failed.  A last sample frame
  // cut short by the end of the input is dropped.
  std::ptrdiff_t read(float* out, std::size_t n);

 private:
  // Fills `buf` with exactly `n` bytes unless the input ends first;
  // returns the count, or -1 on a failed read.
  std::ptrdiff_t read_fully(std::uint8_t* buf, std::size_t n);
  bool skip(std::uint64_t n);
  WavStatus refuse(WavStatus status, std::string why);
  WavStatus take_format(const std::uint8_t* fmt, std::uint32_t size);

  ByteSource& in_;
  std::uint16_t channel_;
  WavFormat format_;
  std::string refusal_;
  std::size_t frame_bytes_ = 0;
  std::uint64_t data_left_ = 0;  // bytes; ~0 while the chunk runs to the end
  bool ended_ = false;
  std::vector<std::uint8_t> raw_;
};

}  // namespace braxel::audio
