#pragma once
// WAV recordings: the RIFF container with 16-bit PCM or 32-bit IEEE float
// samples, which every sound card program reads and writes.  The reader
// streams (a recording of hours goes through a fixed buffer) and gives the
// first channel only: a radio's data port is recorded mono, and a stereo
// recording of it carries the signal on the left.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/byte_io.h"

namespace braxel::audio {

enum class SampleEncoding { pcm16, float32 };

struct WavFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleEncoding encoding = SampleEncoding::pcm16;
};

// Sample frames in a data chunk whose size the writer could not know (a
// recording to a pipe): such a chunk is read to the end of the input.
inline constexpr std::uint32_t WAV_SIZE_UNKNOWN = 0xFFFFFFFFu;

// The 44-byte header of a recording of `frames` mono sample frames (or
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
  unsupported,  // a WAV of another sample format (8 or 24 bit, A-law, ...)
};

// Reads one recording from `in`: start() reads the header up to the
// samples, then read() gives the first channel's samples as floats.
class WavReader {
 public:
  explicit WavReader(ByteSource& in) : in_(in) {}

  WavStatus start();
  const WavFormat& format() const { return format_; }

  // Up to `n` samples of the first channel into `out`, full scale at +-1
  // (float samples clipped to +-64, NaN and infinities read as 0);
  // 0 at the end of the data, -1 when a read failed.  A last sample frame
  // cut short by the end of the input is dropped.
  std::ptrdiff_t read(float* out, std::size_t n);

 private:
  // Fills `buf` with exactly `n` bytes unless the input ends first;
  // returns the count, or -1 on a failed read.
  std::ptrdiff_t read_fully(std::uint8_t* buf, std::size_t n);
  bool skip(std::uint64_t n);

  ByteSource& in_;
  WavFormat format_;
  std::size_t frame_bytes_ = 0;
  std::uint64_t data_left_ = 0;  // bytes; ~0 while the chunk runs to the end
  bool ended_ = false;
  std::vector<std::uint8_t> raw_;
};

}  // namespace braxel::audio
