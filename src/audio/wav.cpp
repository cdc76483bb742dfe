#include "audio/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace braxel::audio {
namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
constexpr std::uint64_t TO_END = ~std::uint64_t{0};
constexpr float FLOAT_LIMIT = 64.0f;
// Raw bytes read at a time, about: a whole number of frames.
constexpr std::size_t RAW_LEN = 48 * 1024;
// The part of a format chunk read: the extensible header's 40 bytes; the
// rest (a codec's own fields) is skipped.
constexpr std::size_t FMT_ROOM = 40;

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
  const std::uint32_t width = sample_width(format.encoding);
  const std::uint32_t block = width * format.channels;
  std::uint32_t data = WAV_SIZE_UNKNOWN;
  std::uint32_t riff = WAV_SIZE_UNKNOWN;
  // Divided, not multiplied: a count of frames near 2^64 must not wrap into range.
  if (frames != WAV_SIZE_UNKNOWN && block > 0 && frames <= (0xFFFFFFFFull - 36) / block) {
    data = static_cast<std::uint32_t>(frames * block);
    riff = data + 36;
  }
  std::vector<std::uint8_t> h;
  h.reserve(44);
  for (char c : {'R', 'I', 'F', 'F'}) h.push_back(static_cast<std::uint8_t>(c));
  put32(h, riff);
  for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) h.push_back(static_cast<std::uint8_t>(c));
  put32(h, 16);
  put16(h, format.encoding == SampleEncoding::float32 ? FORMAT_FLOAT : FORMAT_PCM);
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
    // The reader's scale undone, full scale clipped to the largest code.
    switch (encoding) {
      case SampleEncoding::pcm8:
        out.push_back(static_cast<std::uint8_t>(std::min(std::lround(v * 128.0f) + 128, 255L)));
        break;
      case SampleEncoding::pcm16: {
        const long q = std::min(std::lround(v * 32768.0f), 32767L);
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)));
        break;
      }
      case SampleEncoding::pcm24: {
        const auto q = static_cast<std::uint32_t>(std::min(std::lround(v * 8388608.0f), 8388607L));
        put16(out, q & 0xFFFF);
        out.push_back(static_cast<std::uint8_t>(q >> 16));
        break;
      }
      case SampleEncoding::pcm32: {
        const long long q = std::min(std::llround(static_cast<double>(v) * 2147483648.0), 2147483647LL);
        put32(out, static_cast<std::uint32_t>(q));
        break;
      }
      case SampleEncoding::float32: {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        put32(out, bits);
        break;
      }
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

WavStatus WavReader::refuse(WavStatus status, std::string why) {
  refusal_ = std::move(why);
  return status;
}

namespace {

// The formats a user may meet, by name; any other by its tag.
std::string format_name(std::uint16_t tag) {
  switch (tag) {
    case 0x0002: return "ADPCM";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG audio";
    case 0x0055: return "MP3";
    default: break;
  }
  static const char digits[] = "0123456789ABCDEF";
  std::string name = "format 0x";
  for (int shift = 12; shift >= 0; shift -= 4) name += digits[(tag >> shift) & 0xF];
  return name;
}

}  // namespace

// The format chunk's first `size` bytes (16 to FMT_ROOM) at `fmt`.
WavStatus WavReader::take_format(const std::uint8_t* fmt, std::uint32_t size) {
  std::uint16_t tag = static_cast<std::uint16_t>(get16(fmt));
  format_.channels = static_cast<std::uint16_t>(get16(fmt + 2));
  format_.rate = get32(fmt + 4);
  const std::uint32_t block = get16(fmt + 12);
  const std::uint32_t bits = get16(fmt + 14);
  if (tag == FORMAT_EXTENSIBLE) {
    // The sub-format GUID begins with the plain tag; `bits` is then the
    // container's size, of which the top bits are valid, which reads alike.
    if (size < 40 || get16(fmt + 16) < 22) return refuse(WavStatus::not_wav, "not a WAV file: extensible format without its sub-format");
    tag = static_cast<std::uint16_t>(get16(fmt + 24));
  }
  if (format_.channels == 0) return refuse(WavStatus::not_wav, "not a WAV file: no channels");
  if (tag == FORMAT_PCM && bits >= 1 && bits <= 32) {
    // Fewer bits than the container's (20 in 3 bytes) stand at its top.
    constexpr SampleEncoding by_width[] = {SampleEncoding::pcm8, SampleEncoding::pcm16, SampleEncoding::pcm24,
                                           SampleEncoding::pcm32};
    format_.encoding = by_width[(bits + 7) / 8 - 1];
  } else if (tag == FORMAT_FLOAT && bits == 32) {
    format_.encoding = SampleEncoding::float32;
  } else if (tag == FORMAT_PCM || tag == FORMAT_FLOAT) {
    return refuse(WavStatus::unsupported,
                  std::to_string(bits) + (tag == FORMAT_PCM ? "-bit PCM" : "-bit float") + ": not supported");
  } else {
    return refuse(WavStatus::unsupported, format_name(tag) + ": not supported");
  }
  const std::uint32_t width = sample_width(format_.encoding);
  if (block != width * format_.channels)
    return refuse(WavStatus::unsupported, "blocks of " + std::to_string(block) + " bytes for " +
                                              std::to_string(format_.channels) + " channels of " +
                                              std::to_string(bits) + " bits: not supported");
  if (channel_ >= format_.channels)
    return refuse(WavStatus::unsupported, "channel " + std::to_string(channel_ + 1u) + ": the recording has " +
                                              std::to_string(format_.channels));
  return WavStatus::ok;
}

WavStatus WavReader::start() {
  const std::string not_wav = "not a WAV file";
  const std::string cut = "not a WAV file: its header ends before the samples";
  std::uint8_t head[12];
  std::ptrdiff_t got = read_fully(head, sizeof head);
  if (got < 0) return WavStatus::read_failed;
  // RF64 (and BW64, the same layout) gives its sizes in a ds64 chunk first,
  // with 0xFFFFFFFF in the 32-bit fields.
  const bool rf64 = got == 12 && (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0);
  if (got != 12 || (std::memcmp(head, "RIFF", 4) != 0 && !rf64) || std::memcmp(head + 8, "WAVE", 4) != 0)
    return refuse(WavStatus::not_wav, not_wav);
  bool have_format = false;
  std::uint64_t ds64_data = 0;
  // Chunks up to the data: "fmt " and "ds64" are read, any other (LIST,
  // fact, JUNK, ...) skipped.
  for (;;) {
    std::uint8_t chunk[8];
    got = read_fully(chunk, sizeof chunk);
    if (got < 0) return WavStatus::read_failed;
    if (got != 8) return refuse(WavStatus::not_wav, cut);
    const std::uint32_t size = get32(chunk + 4);
    // Sizes in 64 bits from here: a chunk of 0xFFFFFFFF bytes and its pad
    // byte are more than 32 bits hold.
    const std::uint64_t padded = std::uint64_t{size} + (size & 1);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16)
        return refuse(WavStatus::not_wav, "not a WAV file: format chunk of " + std::to_string(size) + " bytes, under 16");
      std::uint8_t fmt[FMT_ROOM];
      const std::size_t take = std::min<std::size_t>(size, sizeof fmt);
      got = read_fully(fmt, take);
      if (got < 0) return WavStatus::read_failed;
      if (static_cast<std::size_t>(got) != take || !skip(padded - take)) return refuse(WavStatus::not_wav, cut);
      const WavStatus status = take_format(fmt, size);
      if (status != WavStatus::ok) return status;
      have_format = true;
    } else if (rf64 && std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
      std::uint8_t ds64[16];
      got = read_fully(ds64, sizeof ds64);
      if (got < 0) return WavStatus::read_failed;
      if (got != 16 || !skip(padded - 16)) return refuse(WavStatus::not_wav, cut);
      ds64_data = get32(ds64 + 8) | std::uint64_t{get32(ds64 + 12)} << 32;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return refuse(WavStatus::not_wav, "not a WAV file: samples before their format");
      if (size == WAV_SIZE_UNKNOWN && ds64_data != 0) {
        data_left_ = ds64_data;
      } else {
        data_left_ = size == 0 || size == WAV_SIZE_UNKNOWN ? TO_END : size;
      }
      break;
    } else if (!skip(padded)) {
      return refuse(WavStatus::not_wav, cut);
    }
  }
  frame_bytes_ = sample_width(format_.encoding) * format_.channels;
  // Whole frames, however wide: a frame of many channels may be larger
  // than the usual read.
  raw_.resize(std::max<std::size_t>(RAW_LEN / frame_bytes_, 1) * frame_bytes_);
  return WavStatus::ok;
}

// A data chunk of size 0 or unknown (a recording made to a pipe) runs to
// the end of the input; any other ends at its size or the input's end,
// whichever comes first, so that chunks after it (LIST) are not samples.
std::ptrdiff_t WavReader::read(float* out, std::size_t n) {
  if (ended_ || n == 0) return 0;
  std::size_t want = std::min(n, raw_.size() / frame_bytes_) * frame_bytes_;
  if (data_left_ != TO_END) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, data_left_));
  std::ptrdiff_t got = read_fully(raw_.data(), want);
  if (got < 0) return -1;
  const std::size_t frames = static_cast<std::size_t>(got) / frame_bytes_;
  if (data_left_ != TO_END) data_left_ -= static_cast<std::uint64_t>(got);
  if (static_cast<std::size_t>(got) < want || frames == 0 || data_left_ < frame_bytes_) ended_ = true;
  const std::uint8_t* p = raw_.data() + std::size_t{channel_} * sample_width(format_.encoding);
  for (std::size_t i = 0; i < frames; ++i, p += frame_bytes_) {
    switch (format_.encoding) {
      case SampleEncoding::pcm8: out[i] = static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 128.0f); break;
      case SampleEncoding::pcm16:
        out[i] = static_cast<float>(static_cast<std::int16_t>(get16(p))) * (1.0f / 32768.0f);
        break;
      case SampleEncoding::pcm24: {
        // The three bytes at the top of 32 bits carry the sign.
        const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                 static_cast<std::uint32_t>(p[1]) << 16 |
                                                 static_cast<std::uint32_t>(p[2]) << 24);
        out[i] = static_cast<float>(v) * (1.0f / 2147483648.0f);
        break;
      }
      case SampleEncoding::pcm32:
        out[i] = static_cast<float>(static_cast<std::int32_t>(get32(p))) * (1.0f / 2147483648.0f);
        break;
      case SampleEncoding::float32: {
        const std::uint32_t v = get32(p);
        float f;
        std::memcpy(&f, &v, sizeof f);
        // Float recordings may stand past full scale; no sound card gives
        // more than this, and the filters then stay finite whatever the file.
        out[i] = std::isfinite(f) ? std::clamp(f, -FLOAT_LIMIT, FLOAT_LIMIT) : 0.0f;
        break;
      }
    }
  }
  return static_cast<std::ptrdiff_t>(frames);
}

}  // namespace braxel::audio
