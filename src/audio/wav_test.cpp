/*
 * Checks the writer by reading its files back, and the reader on files assembled here byte by
 * byte. The builders share no code with the writer, so a layout mistake made alike in writer and
 * reader can still show up in the hand-built cases. The tests go through read_all(), which runs
 * start() and, if that succeeds, read() until it gives nothing more.
 */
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
};

// The default chunk of 3 splits even short files over several calls, so the state kept between
// reads is tested too: 8 samples come as 3, 3 and 2.
Read read_all(const std::vector<std::uint8_t>& file, std::size_t chunk = 3) {
  MemorySource src(file);
  WavReader r(src);
  // Braces evaluate their items left to right, so start() has filled in the format before format()
  // is copied; a parenthesized call would not promise that order.
  Read out{r.start(), r.format(), {}};
  if (out.status != WavStatus::ok) return out;
  std::vector<float> buf(chunk);
  for (;;) {
    const std::ptrdiff_t got = r.read(buf.data(), buf.size());
    if (got <= 0) break;
    out.samples.insert(out.samples.end(), buf.begin(), buf.begin() + got);
  }
  return out;
}

// What the writer makes, the reader reads back: both encodings, any
// rate, samples clipped to full scale.
TEST(Wav, WrittenFilesReadBack) {
  const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 0.999f, -1.0f, 1.7f, -3.0f, 0.25f};
  const std::vector<float> clipped = {0.0f, 0.5f, -0.5f, 0.999f, -1.0f, 1.0f, -1.0f, 0.25f};
  for (SampleEncoding e : {SampleEncoding::pcm16, SampleEncoding::float32}) {
    for (std::uint32_t rate : {44100u, 48000u, 50001u}) {
      SCOPED_TRACE(std::to_string(rate) + (e == SampleEncoding::pcm16 ? " pcm16" : " float32"));
      std::vector<std::uint8_t> file = wav_header(WavFormat{rate, 1, e}, samples.size());
      ASSERT_EQ(file.size(), 44u);
      encode_samples(e, samples.data(), samples.size(), file);
      const Read r = read_all(file);
      ASSERT_EQ(r.status, WavStatus::ok);
      EXPECT_EQ(r.format.rate, rate);
      EXPECT_EQ(r.format.encoding, e);
      ASSERT_EQ(r.samples.size(), samples.size());
      // The tolerance is one 16-bit step: 1.0 is stored as 32767 and comes back exactly 1/32768
      // low, while rounding costs half a step at most.
      for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(r.samples[i], clipped[i], 1.0 / 32768) << i;
    }
  }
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

TEST(Wav, RefusesWhatItCannotRead) {
  const std::vector<std::uint8_t> one = {0, 0};
  std::vector<std::uint8_t> riff_only = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  std::vector<std::uint8_t> not_wave = wav_file(fmt_body(1, 1, 48000, 16), {}, 2, one);
  // The only change to a valid file, so the refusal must come from the form tag at offset 8.
  not_wave[8] = 'A';
  std::vector<std::uint8_t> data_first = riff_only;
  put_tag(data_first, "data");
  put32(data_first, 2);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    WavStatus status;
  };
  // The cases stop start() at different checks: the text's 13 bytes pass the length test and fail
  // on the tag, "no chunk" ends where a chunk header is due, and "no channels" is not_wav since
  // that is checked before the encoding.
  const Case cases[] = {
      {"empty", {}, WavStatus::not_wav},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, WavStatus::not_wav},
      {"RIFF of another kind", not_wave, WavStatus::not_wav},
      {"no chunk", riff_only, WavStatus::not_wav},
      {"data before fmt", data_first, WavStatus::not_wav},
      {"8-bit", wav_file(fmt_body(1, 1, 48000, 8), {}, 2, one), WavStatus::unsupported},
      {"24-bit", wav_file(fmt_body(1, 1, 48000, 24), {}, 2, one), WavStatus::unsupported},
      {"64-bit float", wav_file(fmt_body(3, 1, 48000, 64), {}, 2, one), WavStatus::unsupported},
      {"A-law", wav_file(fmt_body(6, 1, 48000, 8), {}, 2, one), WavStatus::unsupported},
      {"no channels", wav_file(fmt_body(1, 0, 48000, 16), {}, 2, one), WavStatus::not_wav},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(c.file).status, c.status);
  }
}

}  // namespace
}  // namespace braxel::audio
