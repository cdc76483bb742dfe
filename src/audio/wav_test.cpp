#include "audio/wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

namespace braxel::audio {
namespace {

using test::MemorySource;

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 2; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}
void put_tag(std::vector<std::uint8_t>& v, const char* tag) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(tag[i]));
}

// A WAV file laid out by hand: `fmt` body as given, optional chunks before
// the data, the data chunk's declared size, its bytes.
std::vector<std::uint8_t> wav_file(const std::vector<std::uint8_t>& fmt, const std::vector<std::uint8_t>& before,
                                   std::uint32_t data_size, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> f;
  put_tag(f, "RIFF");
  // The RIFF size stays 0 because start() does not look at it.
  put32(f, 0);
  put_tag(f, "WAVE");
  put_tag(f, "fmt ");
  put32(f, static_cast<std::uint32_t>(fmt.size()));
  f.insert(f.end(), fmt.begin(), fmt.end());
  if (fmt.size() % 2) f.push_back(0);
  f.insert(f.end(), before.begin(), before.end());
  put_tag(f, "data");
  // Declared apart from data.size(), so that a case can state 0, unknown, or fewer bytes than
  // follow.
  put32(f, data_size);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// Gives 16 bytes, or 40 with the extension: 16 + 2 + 2 + 4 + 2 + 14. That puts the plain tag at
// offset 24, where start() looks for it once the size reaches 40.
std::vector<std::uint8_t> fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                   bool extensible = false) {
  std::vector<std::uint8_t> b;
  put16(b, extensible ? 0xFFFE : tag);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * channels * bits / 8);
  put16(b, channels * bits / 8u);
  put16(b, bits);
  if (extensible) {
    put16(b, 22);
    put16(b, bits);
    put32(b, 4);
    put16(b, tag);  // the sub-format GUID starts with the plain tag
    for (int i = 0; i < 14; ++i) b.push_back(0);
  }
  return b;
}

struct Read {
  WavStatus status;
  WavFormat format;
  std::vector<float> samples;
  std::string refusal;
};

Read read_all(const std::vector<std::uint8_t>& file, std::size_t chunk = 3, std::uint16_t channel = 0) {
  MemorySource src(file);
  WavReader r(src, channel);
  Read out{r.start(), r.format(), {}, r.refusal()};
  if (out.status != WavStatus::ok) return out;
  std::vector<float> buf(chunk);
  for (;;) {
    const std::ptrdiff_t got = r.read(buf.data(), buf.size());
    if (got <= 0) break;
    out.samples.insert(out.samples.end(), buf.begin(), buf.begin() + got);
  }
  return out;
}

// What the writer makes, the reader reads back: every encoding, to its
// precision (8-bit to 1/128; full scale to the largest code), any rate,
// samples clipped to full scale, the most negative code at -1.
TEST(Wav, WrittenFilesReadBack) {
  const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 0.999f, -1.0f, 1.7f, -3.0f, 0.25f, -0.123f};
  const std::vector<float> clipped = {0.0f, 0.5f, -0.5f, 0.999f, -1.0f, 1.0f, -1.0f, 0.25f, -0.123f};
  const struct {
    SampleEncoding encoding;
    const char* name;
    double step;  // one code, of full scale
  } encodings[] = {{SampleEncoding::pcm8, "pcm8", 1.0 / 128},          {SampleEncoding::pcm16, "pcm16", 1.0 / 32768},
                   {SampleEncoding::pcm24, "pcm24", 1.0 / 8388608},    {SampleEncoding::pcm32, "pcm32", 1e-7},
                   {SampleEncoding::float32, "float32", 0}};
  for (const auto& e : encodings) {
    for (std::uint32_t rate : {44100u, 48000u, 50001u}) {
      SCOPED_TRACE(std::to_string(rate) + " " + e.name);
      std::vector<std::uint8_t> file = wav_header(WavFormat{rate, 1, e.encoding}, samples.size());
      ASSERT_EQ(file.size(), 44u);
      encode_samples(e.encoding, samples.data(), samples.size(), file);
      ASSERT_EQ(file.size(), 44u + samples.size() * sample_width(e.encoding));
      const Read r = read_all(file);
      ASSERT_EQ(r.status, WavStatus::ok);
      EXPECT_EQ(r.format.rate, rate);
      EXPECT_EQ(r.format.encoding, e.encoding);
      ASSERT_EQ(r.samples.size(), samples.size());
      for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(r.samples[i], clipped[i], e.step + 1e-9) << i;
      EXPECT_EQ(r.samples[4], -1.0f);
    }
  }
}

// The header's sizes: exact while the data fits the format's 32 bits,
// unknown past them, however far past (a count that wraps under
// multiplication must not come out small).
TEST(Wav, HeaderSizesNeverWrap) {
  const auto sizes = [](std::uint16_t channels, SampleEncoding e, std::uint64_t frames) {
    const std::vector<std::uint8_t> h = wav_header(WavFormat{48000, channels, e}, frames);
    return std::pair<std::uint32_t, std::uint32_t>{get32(h.data() + 4), get32(h.data() + 40)};
  };
  const std::uint64_t most = (0xFFFFFFFFull - 36) / 4;  // frames of 4 bytes that fit
  EXPECT_EQ(sizes(1, SampleEncoding::float32, most), std::make_pair(std::uint32_t(most * 4 + 36), std::uint32_t(most * 4)));
  EXPECT_EQ(sizes(1, SampleEncoding::float32, most + 1), std::make_pair(WAV_SIZE_UNKNOWN, WAV_SIZE_UNKNOWN));
  EXPECT_EQ(sizes(2, SampleEncoding::pcm16, most + 1), std::make_pair(WAV_SIZE_UNKNOWN, WAV_SIZE_UNKNOWN));
  EXPECT_EQ(sizes(1, SampleEncoding::float32, std::uint64_t{1} << 62), std::make_pair(WAV_SIZE_UNKNOWN, WAV_SIZE_UNKNOWN));
  EXPECT_EQ(sizes(1, SampleEncoding::pcm24, 10), std::make_pair(std::uint32_t{66}, std::uint32_t{30}));
}

// Files as other programs write them: several channels (the first is
// read), the extensible header, chunks before the data, a data size of 0
// or unknown from a recording to a pipe (read to the end), chunks after
// the data (not samples), a last frame cut short.
TEST(Wav, FilesFromOtherPrograms) {
  std::vector<std::uint8_t> stereo;  // left 1000, -1000, 2000; right 7 each
  for (int v : {1000, 7, -1000, 7, 2000, 7}) put16(stereo, static_cast<std::uint16_t>(v));
  std::vector<std::uint8_t> list;
  put_tag(list, "LIST");
  // A reader that skipped 5 bytes but not the pad would take its next chunk tag one byte early and
  // miss the data.
  put32(list, 5);
  for (int i = 0; i < 6; ++i) list.push_back('x');  // 5 and a pad byte
  std::vector<std::uint8_t> after = stereo;
  put_tag(after, "LIST");
  put32(after, 4);
  // Read as samples these would be near full scale, and stand out if the reader ran on past the
  // declared 12 bytes.
  put32(after, 0x7FFF7FFF);
  std::vector<std::uint8_t> cut = stereo;
  cut.push_back(1);
  // Dividing by 32768 changes only the exponent, so these values are exact and can be compared
  // without a tolerance.
  const std::vector<float> want = {1000 / 32768.0f, -1000 / 32768.0f, 2000 / 32768.0f};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  const Case cases[] = {
      {"stereo", wav_file(fmt_body(1, 2, 48000, 16), {}, 12, stereo)},
      {"extensible", wav_file(fmt_body(1, 2, 48000, 16, true), {}, 12, stereo)},
      {"LIST before data", wav_file(fmt_body(1, 2, 48000, 16), list, 12, stereo)},
      {"size 0", wav_file(fmt_body(1, 2, 48000, 16), {}, 0, stereo)},
      {"size unknown", wav_file(fmt_body(1, 2, 48000, 16), {}, WAV_SIZE_UNKNOWN, stereo)},
      {"LIST after data", wav_file(fmt_body(1, 2, 48000, 16), {}, 12, after)},
      {"last frame cut", wav_file(fmt_body(1, 2, 48000, 16), {}, 0, cut)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One frame a call reaches the end by the count of bytes left or by an empty read; 1000 asks
    // for more than there is and finds the end within the first call.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{1000}}) {
      const Read r = read_all(c.file, chunk);
      ASSERT_EQ(r.status, WavStatus::ok);
      EXPECT_EQ(r.format.channels, 2);
      EXPECT_EQ(r.samples, want);
    }
  }
}

// Float samples of any value come out finite and bounded, for the filters
// that sum them.
TEST(Wav, FloatSamplesStayBounded) {
  const std::vector<float> wild = {2.5f, -1e30f, 1e30f, std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN(), -0.25f};
  std::vector<std::uint8_t> file = wav_header(WavFormat{48000, 1, SampleEncoding::float32}, wild.size());
  // Laid out by hand because encode_samples() would clip to [-1, 1] before the reader saw the
  // values.
  for (float v : wild) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put32(file, bits);
  }
  const Read r = read_all(file);
  ASSERT_EQ(r.status, WavStatus::ok);
  // 2.5 passes although it is above full scale. Equality works here because the NaN has become 0;
  // a NaN would not equal itself.
  EXPECT_EQ(r.samples, (std::vector<float>{2.5f, -64.0f, 64.0f, 0.0f, 0.0f, -0.25f}));
}

// Every sample format a sound card program writes, plain and in the
// extensible header, one channel picked from several; RF64's 64-bit sizes.
TEST(Wav, SampleFormatsAndChannels) {
  // Three frames of three channels; channel 1 holds the signal: full
  // scale negative, a half, a quarter negative.
  const auto frames = [](unsigned bits) {
    std::vector<std::uint8_t> d;
    const double want[3] = {-1.0, 0.5, -0.25};
    for (double v : want) {
      for (int ch = 0; ch < 3; ++ch) {
        const double x = ch == 1 ? v : 0.125 * (ch + 1);
        if (bits == 0) {  // float
          const float f = static_cast<float>(x);
          std::uint32_t u;
          std::memcpy(&u, &f, sizeof u);
          put32(d, u);
          continue;
        }
        const unsigned width = (bits + 7) / 8;
        const auto code = static_cast<std::int64_t>(x * static_cast<double>(std::int64_t{1} << (bits - 1)));
        // Left-justified in its container; 8-bit is unsigned.
        std::uint64_t u = static_cast<std::uint64_t>(code) << (width * 8 - bits);
        if (width == 1) u = static_cast<std::uint64_t>(code + 128);
        for (unsigned i = 0; i < width; ++i) d.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
      }
    }
    return d;
  };
  const auto fmt = [](std::uint16_t tag, unsigned bits, bool extensible) {
    const unsigned container = bits == 0 ? 32 : (bits + 7) / 8 * 8;
    std::vector<std::uint8_t> b = fmt_body(tag, 3, 48000, static_cast<std::uint16_t>(container), extensible);
    if (!extensible) put16(b, 0);  // the 18-byte form, with its cbSize
    return b;
  };
  struct Case {
    const char* name;
    std::uint16_t tag;
    unsigned bits;  // 0: float
    SampleEncoding encoding;
  };
  const Case cases[] = {
      {"8-bit", 1, 8, SampleEncoding::pcm8},       {"16-bit", 1, 16, SampleEncoding::pcm16},
      {"24-bit", 1, 24, SampleEncoding::pcm24},    {"32-bit", 1, 32, SampleEncoding::pcm32},
      {"float", 3, 0, SampleEncoding::float32},
  };
  const std::vector<float> want = {-1.0f, 0.5f, -0.25f};
  for (const Case& c : cases) {
    for (bool extensible : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (extensible ? " extensible" : ""));
      const std::vector<std::uint8_t> data = frames(c.bits);
      const Read r = read_all(wav_file(fmt(c.tag, c.bits, extensible), {}, static_cast<std::uint32_t>(data.size()), data),
                              2, 1);
      ASSERT_EQ(r.status, WavStatus::ok) << r.refusal;
      EXPECT_EQ(r.format.encoding, c.encoding);
      EXPECT_EQ(r.format.channels, 3);
      EXPECT_EQ(r.samples, want);
    }
  }
  // 20 bits at the top of three bytes read as 24.
  std::vector<std::uint8_t> twenty = fmt_body(1, 1, 48000, 20);
  twenty[12] = 3;  // block of one 3-byte sample
  const std::vector<std::uint8_t> half = {0x00, 0x00, 0x40};
  EXPECT_EQ(read_all(wav_file(twenty, {}, 3, half)).samples, std::vector<float>{0.5f});

  // RF64: the sizes in a ds64 chunk, the data's over 4 GiB (here more than
  // the file holds: read to its end, never cut to 32 bits), or one of a
  // few bytes that ends the samples before a chunk after them.
  const auto rf64 = [](std::uint64_t data_size, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> f;
    put_tag(f, "RF64");
    put32(f, 0xFFFFFFFF);
    put_tag(f, "WAVE");
    put_tag(f, "ds64");
    put32(f, 28);
    put32(f, 0), put32(f, 0);  // RIFF size
    put32(f, static_cast<std::uint32_t>(data_size)), put32(f, static_cast<std::uint32_t>(data_size >> 32));
    put32(f, 0), put32(f, 0);  // sample count
    put32(f, 0);               // table length
    put_tag(f, "fmt ");
    put32(f, 16);
    const std::vector<std::uint8_t> body = fmt_body(1, 1, 48000, 16);
    f.insert(f.end(), body.begin(), body.end());
    put_tag(f, "data");
    put32(f, 0xFFFFFFFF);
    f.insert(f.end(), data.begin(), data.end());
    return f;
  };
  std::vector<std::uint8_t> three;  // 1000, 2000, 3000
  for (int v : {1000, 2000, 3000}) put16(three, static_cast<std::uint16_t>(v));
  const std::vector<float> all3 = {1000 / 32768.0f, 2000 / 32768.0f, 3000 / 32768.0f};
  EXPECT_EQ(read_all(rf64((std::uint64_t{1} << 32) + 2, three)).samples, all3);
  EXPECT_EQ(read_all(rf64(4, three)).samples, std::vector<float>(all3.begin(), all3.begin() + 2));
  EXPECT_EQ(read_all(rf64(0, three)).samples, all3);  // written to a pipe: to the end
}

// What is refused, and the reason given for it.
TEST(Wav, RefusesWhatItCannotRead) {
  const std::vector<std::uint8_t> one = {0, 0};
  std::vector<std::uint8_t> riff_only = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  std::vector<std::uint8_t> not_wave = wav_file(fmt_body(1, 1, 48000, 16), {}, 2, one);
  not_wave[8] = 'A';
  std::vector<std::uint8_t> data_first = riff_only;
  put_tag(data_first, "data");
  put32(data_first, 2);
  std::vector<std::uint8_t> short_fmt = riff_only;  // 14 bytes: no bits per sample
  put_tag(short_fmt, "fmt ");
  put32(short_fmt, 14);
  const std::vector<std::uint8_t> body = fmt_body(1, 1, 48000, 16);
  short_fmt.insert(short_fmt.end(), body.begin(), body.begin() + 14);
  put_tag(short_fmt, "data");
  put32(short_fmt, 2);
  short_fmt.insert(short_fmt.end(), one.begin(), one.end());
  // A chunk that claims 0xFFFFFFFF bytes: with its pad byte, more than 32
  // bits count; a sum that wrapped to 0 would find the data chunk after it.
  std::vector<std::uint8_t> huge;
  put_tag(huge, "JUNK");
  put32(huge, 0xFFFFFFFF);
  std::vector<std::uint8_t> odd_block = fmt_body(1, 2, 48000, 16);
  odd_block[12] = 6;
  std::vector<std::uint8_t> no_subformat = fmt_body(1, 1, 48000, 16, true);
  no_subformat.resize(18);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    WavStatus status;
    const char* refusal;
  };
  const char* cut = "not a WAV file: its header ends before the samples";
  const Case cases[] = {
      {"empty", {}, WavStatus::not_wav, "not a WAV file"},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, WavStatus::not_wav, "not a WAV file"},
      {"RIFF of another kind", not_wave, WavStatus::not_wav, "not a WAV file"},
      {"no chunk", riff_only, WavStatus::not_wav, cut},
      {"data before fmt", data_first, WavStatus::not_wav, "not a WAV file: samples before their format"},
      {"fmt under 16 bytes", short_fmt, WavStatus::not_wav, "not a WAV file: format chunk of 14 bytes, under 16"},
      {"chunk of 4 GiB", wav_file(fmt_body(1, 1, 48000, 16), huge, 2, one), WavStatus::not_wav, cut},
      {"64-bit float", wav_file(fmt_body(3, 1, 48000, 64), {}, 2, one), WavStatus::unsupported,
       "64-bit float: not supported"},
      {"40-bit PCM", wav_file(fmt_body(1, 1, 48000, 40), {}, 2, one), WavStatus::unsupported,
       "40-bit PCM: not supported"},
      {"A-law", wav_file(fmt_body(6, 1, 48000, 8), {}, 2, one), WavStatus::unsupported, "A-law: not supported"},
      {"mu-law extensible", wav_file(fmt_body(7, 1, 48000, 8, true), {}, 2, one), WavStatus::unsupported,
       "mu-law: not supported"},
      {"MP3", wav_file(fmt_body(0x55, 1, 48000, 0), {}, 2, one), WavStatus::unsupported, "MP3: not supported"},
      {"unknown tag", wav_file(fmt_body(0x1234, 1, 48000, 16), {}, 2, one), WavStatus::unsupported,
       "format 0x1234: not supported"},
      {"extensible cut short", wav_file(no_subformat, {}, 2, one), WavStatus::not_wav,
       "not a WAV file: extensible format without its sub-format"},
      {"block not the samples'", wav_file(odd_block, {}, 6, {0, 0, 0, 0, 0, 0}), WavStatus::unsupported,
       "blocks of 6 bytes for 2 channels of 16 bits: not supported"},
      {"no channels", wav_file(fmt_body(1, 0, 48000, 16), {}, 2, one), WavStatus::not_wav,
       "not a WAV file: no channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read_all(c.file);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.refusal, c.refusal);
  }
  // A channel the recording does not have, counted from 1 as the user does.
  const Read r = read_all(wav_file(fmt_body(1, 2, 48000, 16), {}, 4, {0, 0, 0, 0}), 3, 2);
  EXPECT_EQ(r.status, WavStatus::unsupported);
  EXPECT_EQ(r.refusal, "channel 3: the recording has 2");
}

}  // namespace
}  // namespace braxel::audio
