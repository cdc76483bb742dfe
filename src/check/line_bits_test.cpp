#include "check/line_bits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace braxel {
namespace {

// A capture of `values` line values in `form`, written here from the forms'
// descriptions; `soft` holds each bit's value (sign the bit).
std::vector<std::uint8_t> capture_of(LineForm form, const std::vector<float>& soft) {
  std::vector<std::uint8_t> out;
  switch (form) {
    case LineForm::msb_first:
    case LineForm::lsb_first:
      out.assign((soft.size() + 7) / 8, 0);
      for (std::size_t i = 0; i < soft.size(); ++i)
        if (soft[i] > 0)
          out[i / 8] |= static_cast<std::uint8_t>(form == LineForm::msb_first ? 0x80 >> (i % 8) : 1 << (i % 8));
      break;
    case LineForm::unpacked:
      for (float v : soft) out.push_back(v > 0 ? 1 : 0);
      break;
    case LineForm::soft_s8:
      for (float v : soft) out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)));
      break;
    case LineForm::soft_f32:
      for (float v : soft) {
        std::uint32_t w;
        std::memcpy(&w, &v, 4);
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
      }
      break;
  }
  return out;
}

std::vector<float> random_soft(std::size_t n, std::mt19937& rng) {
  std::uniform_int_distribution<int> value(-100, 100);
  std::vector<float> soft(n);
  for (float& v : soft) {
    int x = value(rng);
    v = static_cast<float>(x == 0 ? 1 : x);
  }
  return soft;
}

// Feeds `data` in pieces of random sizes from 1 to `most` bytes.
template <typename Feed>
void in_pieces(const std::vector<std::uint8_t>& data, std::size_t most, std::mt19937& rng, Feed feed) {
  std::uniform_int_distribution<std::size_t> size(1, most);
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = std::min(size(rng), data.size() - at);
    feed(data.data() + at, n);
    at += n;
  }
}

TEST(SoftSlicer, HardBitsAndSizeWhateverThePieces) {
  std::mt19937 rng(7);
  for (LineForm form : {LineForm::soft_f32, LineForm::soft_s8}) {
    // Small pieces straddle values; large ones are sliced many values at a
    // time, from any byte of a value on.
    for (const std::size_t most : {std::size_t{7}, std::size_t{4001}}) {
      SCOPED_TRACE(std::string(form == LineForm::soft_f32 ? "f32" : "s8") + ", pieces up to " + std::to_string(most));
      std::vector<float> soft = random_soft(20000, rng);
      soft[3] = -0.0f;
      double total = 0;
      for (float v : soft) total += v < 0 ? -v : v;
      const std::vector<std::uint8_t> data = capture_of(form, soft);
      SoftSlicer slicer(form);
      std::vector<std::uint8_t> bits;
      in_pieces(data, most, rng, [&](const std::uint8_t* p, std::size_t n) {
        std::vector<std::uint8_t> out(n / 4 + 1 + (form == LineForm::soft_s8 ? n : 0));
        bits.insert(bits.end(), out.data(), out.data() + slicer.slice(p, n, out.data()));
      });
      ASSERT_EQ(bits.size(), soft.size());
      for (std::size_t i = 0; i < soft.size(); ++i) ASSERT_EQ(bits[i], soft[i] > 0 ? 1 : 0) << i;
      EXPECT_DOUBLE_EQ(slicer.mean_size(), total / static_cast<double>(soft.size()));
    }
  }
}

TEST(SoftSlicer, NotANumberIsNoBitAndNoSize) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), 2.0f};
  std::uint8_t data[8];
  std::memcpy(data, values, 8);
  SoftSlicer slicer(LineForm::soft_f32);
  std::uint8_t out[3];
  ASSERT_EQ(slicer.slice(data, 8, out), 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_DOUBLE_EQ(slicer.mean_size(), 1.0);
}

// Values whose sign alone does not give the bit: a NaN is no bit and no
// size, zero of either sign is a 0.  Each in the middle of a piece too,
// where values are sliced many at a time.
TEST(SoftSlicer, EdgeValuesOfFloats) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float denormal = std::numeric_limits<float>::denorm_min(), most = std::numeric_limits<float>::max();
  const std::vector<float> values = {nan, -nan, 0.0f, -0.0f, denormal, -denormal, most, -most, 2.0f, -3.0f, inf, -inf};
  const std::uint8_t bits[] = {0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  for (const std::size_t lead : {std::size_t{0}, std::size_t{13}}) {
    std::vector<float> soft(lead, 1.0f);
    soft.insert(soft.end(), values.begin(), values.end());
    const std::vector<std::uint8_t> data = capture_of(LineForm::soft_f32, soft);
    SoftSlicer slicer(LineForm::soft_f32);
    std::vector<std::uint8_t> out(soft.size());
    ASSERT_EQ(slicer.slice(data.data(), data.size(), out.data()), soft.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(out[lead + i], bits[i]) << "value " << i;
    // Infinite sizes make the mean infinite; without them it is the sum of
    // the finite ones.
    EXPECT_EQ(slicer.mean_size(), inf);
    SoftSlicer finite(LineForm::soft_f32);
    const std::size_t finite_bytes = 4 * (lead + values.size() - 2);
    ASSERT_EQ(finite.slice(data.data(), finite_bytes, out.data()), lead + values.size() - 2);
    const double sum = static_cast<double>(lead) + 2.0 * denormal + 2.0 * most + 5.0;
    EXPECT_DOUBLE_EQ(finite.mean_size(), sum / static_cast<double>(lead + values.size() - 2));
  }
}

struct GatherCase {
  const char* name;
  LineForm form;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> spans;  // first bit, bits
};

TEST(SpanGatherer, CollectsEachSpanInEveryForm) {
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> spans = {
      {0, 5}, {3, 40}, {17, 1}, {100, 300}, {101, 9}, {640, 360}, {990, 30}};
  const GatherCase cases[] = {
      {"msb", LineForm::msb_first, spans}, {"lsb", LineForm::lsb_first, spans},
      {"unpacked", LineForm::unpacked, spans}, {"s8", LineForm::soft_s8, spans},
      {"f32", LineForm::soft_f32, spans}, {"f32, one span at the end", LineForm::soft_f32, {{999, 1}}},
  };
  std::mt19937 rng(11);
  for (const GatherCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> soft = random_soft(1000, rng);
    double mean = 0;
    for (float v : soft) mean += (v < 0 ? -v : v) / 1000.0;
    const bool soft_form = c.form == LineForm::soft_f32 || c.form == LineForm::soft_s8;
    std::vector<std::vector<LineValue>> got(c.spans.size());
    std::vector<LineSpan> wanted;
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      got[i].assign(c.spans[i].second, 0);
      wanted.push_back({c.spans[i].first, c.spans[i].second, got[i].data()});
    }
    SpanGatherer gather(c.form, soft_form ? mean : 0.0, wanted.data(), wanted.size());
    in_pieces(capture_of(c.form, soft), 13, rng,
              [&](const std::uint8_t* p, std::size_t n) { gather.feed(p, n); });
    EXPECT_EQ(gather.complete(), c.spans.back().first + c.spans.back().second <= 1000);
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      const auto [first, bits] = c.spans[i];
      ASSERT_EQ(gather.has(i), first + bits <= 1000) << i;
      for (std::uint32_t k = 0; k < bits && first + k < 1000; ++k) {
        const float v = soft[static_cast<std::size_t>(first + k)];
        if (!soft_form) {
          ASSERT_EQ(got[i][k], v > 0 ? HARD_VALUE : -HARD_VALUE) << i << " " << k;
        } else {
          // On the scale where the mean size is HARD_VALUE, within rounding.
          const double want = v * HARD_VALUE / mean;
          const double clipped = want > 127 ? 127 : want < -127 ? -127 : want;
          ASSERT_NEAR(got[i][k], clipped, 0.5 + 1e-3) << i << " " << k;
          ASSERT_EQ(got[i][k] > 0, v > 0) << i << " " << k;
        }
      }
    }
  }
}

TEST(SpanGatherer, CaptureEndingInsideASpanLeavesItUnfilled) {
  LineValue out[16] = {};
  LineSpan span{8, 16, out};
  SpanGatherer gather(LineForm::msb_first, 0, &span, 1);
  const std::uint8_t data[2] = {0x00, 0xA5};
  gather.feed(data, 2);
  EXPECT_FALSE(gather.has(0));
  EXPECT_FALSE(gather.complete());
  EXPECT_EQ(out[0], HARD_VALUE);   // the first bit of 0xA5
  EXPECT_EQ(out[1], -HARD_VALUE);
}

}  // namespace
}  // namespace braxel
