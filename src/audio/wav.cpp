/*
 * Converts between float samples and the bytes of a WAV file. Writing takes two stateless calls,
 * the header first and then the samples appended behind it. Reading keeps state: start() must
 * return ok before read() is used, because it sets the format, the frame size, the bytes left and
 * the raw buffer that read() works with. Integers are built byte by byte, low byte first, so the
 * host's byte order plays no part in them.
 */
#include "audio/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace braxel::audio {
namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
constexpr std::uint64_t TO_END = ~std::uint64_t{0};
constexpr float FLOAT_LIMIT = 64.0f;
// Raw bytes read at a time: a whole number of frames of up to 8 channels.
constexpr std::size_t RAW_LEN = 16 * 1024 * 3;

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
std::uint32_t get16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
// get16() returns unsigned, so shifting the upper half by 16 cannot run into a sign bit: 80 BB 00
// 00 gives 0xBB80 = 48000.
std::uint32_t get32(const std::uint8_t* p) { return get16(p) | get16(p + 2) << 16; }

}  // namespace

std::vector<std::uint8_t> wav_header(const WavFormat& format, std::uint64_t frames) {
  const std::uint32_t width = format.encoding == SampleEncoding::pcm16 ? 2 : 4;
  const std::uint32_t block = width * format.channels;
  std::uint32_t data = WAV_SIZE_UNKNOWN;
  std::uint32_t riff = WAV_SIZE_UNKNOWN;
  // The RIFF size counts the 36 header bytes after itself plus the data, so the data may reach
  // 0xFFFFFFFF - 36 before `riff` would wrap.
  if (frames != WAV_SIZE_UNKNOWN && frames * block <= 0xFFFFFFFFull - 36) {
    data = static_cast<std::uint32_t>(frames * block);
    riff = data + 36;
  }
  std::vector<std::uint8_t> h;
  h.reserve(44);
  for (char c : {'R', 'I', 'F', 'F'}) h.push_back(static_cast<std::uint8_t>(c));
  put32(h, riff);
  for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) h.push_back(static_cast<std::uint8_t>(c));
  put32(h, 16);
  put16(h, format.encoding == SampleEncoding::pcm16 ? FORMAT_PCM : FORMAT_FLOAT);
  put16(h, format.channels);
  put32(h, format.rate);
  put32(h, format.rate * block);
  put16(h, block);
  put16(h, width * 8);
  for (char c : {'d', 'a', 't', 'a'}) h.push_back(static_cast<std::uint8_t>(c));
  put32(h, data);
  return h;
}

void encode_samples(SampleEncoding encoding, const float* samples, std::size_t n,
                    std::vector<std::uint8_t>& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = std::clamp(samples[i], -1.0f, 1.0f);
    if (encoding == SampleEncoding::pcm16) {
      // The reader's scale (1/32768) undone, full scale clipped to the
      // largest code.
      const long q = std::min(std::lround(v * 32768.0f), 32767L);
      // The casts keep the two's complement bits: -1.0 becomes -32768 and goes out as 00 80, while
      // 1.0 stops at 32767.
      put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)));
    } else {
      std::uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      put32(out, bits);
    }
  }
}

// Asks again after a short read and takes a read of 0 as the end of the input. When a read fails,
// the bytes already gathered are given up.
std::ptrdiff_t WavReader::read_fully(std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const std::ptrdiff_t r = in_.read(buf + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<std::ptrdiff_t>(got);
}

bool WavReader::skip(std::uint64_t n) {
  std::uint8_t scratch[512];
  while (n > 0) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
    if (read_fully(scratch, take) != static_cast<std::ptrdiff_t>(take)) return false;
    n -= take;
  }
  return true;
}

// Leaves the input at the first sample byte, where read() goes on. The encoding is judged only
// after the data chunk is found, so an unsupported format with no data chunk counts as not_wav.
WavStatus WavReader::start() {
  std::uint8_t head[12];
  std::ptrdiff_t got = read_fully(head, sizeof head);
  if (got < 0) return WavStatus::read_failed;
  if (got != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return WavStatus::not_wav;
  bool have_format = false;
  std::uint16_t tag = 0;
  std::uint16_t bits = 0;
  // Chunks up to the data: "fmt " is read, any other (LIST, fact, ...) skipped.
  for (;;) {
    std::uint8_t chunk[8];
    got = read_fully(chunk, sizeof chunk);
    if (got < 0) return WavStatus::read_failed;
    if (got != 8) return WavStatus::not_wav;
    const std::uint32_t size = get32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // 16 bytes hold the fields read below; 64 is the buffer's size and, being even, also has
      // room for the pad of an odd size such as 63.
      if (size < 16 || size > 64) return WavStatus::not_wav;
      std::uint8_t fmt[64];
      const std::size_t padded = size + (size & 1);
      got = read_fully(fmt, padded);
      if (got < 0) return WavStatus::read_failed;
      if (static_cast<std::size_t>(got) != padded) return WavStatus::not_wav;
      tag = static_cast<std::uint16_t>(get16(fmt));
      format_.channels = static_cast<std::uint16_t>(get16(fmt + 2));
      format_.rate = get32(fmt + 4);
      bits = static_cast<std::uint16_t>(get16(fmt + 14));
      // The extensible header's sub-format GUID begins with the plain tag.
      if (tag == FORMAT_EXTENSIBLE && size >= 40) tag = static_cast<std::uint16_t>(get16(fmt + 24));
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return WavStatus::not_wav;
      data_left_ = size == 0 || size == WAV_SIZE_UNKNOWN ? TO_END : size;
      break;
    } else if (!skip(std::uint64_t{size} + (size & 1))) {
      // The length is summed in 64 bits above: 0xFFFFFFFF plus its pad would wrap to 0 in 32 bits
      // and skip nothing.
      return WavStatus::not_wav;
    }
  }
  // Zero channels would make frame_bytes_ 0, which read() divides by.
  if (format_.channels == 0 || format_.rate == 0) return WavStatus::not_wav;
  if (tag == FORMAT_PCM && bits == 16) {
    format_.encoding = SampleEncoding::pcm16;
  } else if (tag == FORMAT_FLOAT && bits == 32) {
    format_.encoding = SampleEncoding::float32;
  } else {
    return WavStatus::unsupported;
  }
  if (format_.channels > 8) return WavStatus::unsupported;
  frame_bytes_ = (bits / 8u) * format_.channels;
  raw_.resize(RAW_LEN);
  return WavStatus::ok;
}

// A data chunk of size 0 or unknown (a recording made to a pipe) runs to
// the end of the input; any other ends at its size or the input's end,
// whichever comes first, so that chunks after it (LIST) are not samples.
std::ptrdiff_t WavReader::read(float* out, std::size_t n) {
  if (ended_ || n == 0) return 0;
  // Whole frames only, at most what raw_ holds: stereo pcm16 has 4-byte frames, so 1000 samples
  // want 4000 bytes and one call gives 12288 samples at most.
  std::size_t want = std::min(n, RAW_LEN / frame_bytes_) * frame_bytes_;
  if (data_left_ != TO_END) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, data_left_));
  std::ptrdiff_t got = read_fully(raw_.data(), want);
  if (got < 0) return -1;
  const std::size_t frames = static_cast<std::size_t>(got) / frame_bytes_;
  if (data_left_ != TO_END) data_left_ -= static_cast<std::uint64_t>(got);
  // A data size of 3 with 4-byte frames gets all it wants and still makes no frame, hence the
  // middle test. The flag stops later calls; frames read now are still returned.
  if (static_cast<std::size_t>(got) < want || frames == 0 || data_left_ < frame_bytes_) ended_ = true;
  const std::uint8_t* p = raw_.data();
  for (std::size_t i = 0; i < frames; ++i, p += frame_bytes_) {
    if (format_.encoding == SampleEncoding::pcm16) {
      // The bytes 18 FC read as 64536 and become -1000 in the cast; scaling by a power of two is
      // exact.
      out[i] = static_cast<float>(static_cast<std::int16_t>(get16(p))) * (1.0f / 32768.0f);
    } else {
      const std::uint32_t v = get32(p);
      float f;
      std::memcpy(&f, &v, sizeof f);
      // Float recordings may stand past full scale; no sound card gives
      // more than this, and the filters then stay finite whatever the file.
      out[i] = std::isfinite(f) ? std::clamp(f, -FLOAT_LIMIT, FLOAT_LIMIT) : 0.0f;
    }
  }
  return static_cast<std::ptrdiff_t>(frames);
}

}  // namespace braxel::audio
