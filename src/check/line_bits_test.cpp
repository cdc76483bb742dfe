#include "check/line_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  if (form == LineForm::msb_first || form == LineForm::lsb_first) {
    out.assign((soft.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < soft.size(); ++i)
      if (soft[i] > 0)
        out[i / 8] |= static_cast<std::uint8_t>(form == LineForm::msb_first ? 0x80 >> (i % 8) : 1 << (i % 8));
  } else if (form == LineForm::unpacked) {
    for (float v : soft) out.push_back(v > 0 ? 1 : 0);
  } else if (form == LineForm::soft_s8) {
    for (float v : soft) out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)));
  } else {
    for (float v : soft) {
      std::uint32_t w;
      std::memcpy(&w, &v, 4);
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
    }
  }
  return out;
}

// Whole numbers within a signed byte, so that soft_s8 and soft_f32 carry the same values exactly.
// A 0 becomes 1, which leaves no value without a sign.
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
  // The smallest piece is 1 byte, as a piece of 0 would not advance the loop.
  std::uniform_int_distribution<std::size_t> size(1, most);
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = std::min(size(rng), data.size() - at);
    feed(data.data() + at, n);
    at += n;
  }
}

// The middle size of `soft` (the lower of two middle ones).
double median_size(const std::vector<float>& soft) {
  std::vector<float> sizes;
  for (float v : soft)
    if (v != 0) sizes.push_back(v < 0 ? -v : v);
  std::sort(sizes.begin(), sizes.end());
  return sizes[(sizes.size() + 1) / 2 - 1];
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
      const std::vector<std::uint8_t> data = capture_of(form, soft);
      SoftSlicer slicer(form);
      std::vector<std::uint8_t> bits;
      in_pieces(data, most, rng, [&](const std::uint8_t* p, std::size_t n) {
        std::vector<std::uint8_t> out(n / 4 + 1 + (form == LineForm::soft_s8 ? n : 0));
        bits.insert(bits.end(), out.data(), out.data() + slicer.slice(p, n, out.data()));
      });
      ASSERT_EQ(bits.size(), soft.size());
      for (std::size_t i = 0; i < soft.size(); ++i) ASSERT_EQ(bits[i], soft[i] > 0 ? 1 : 0) << i;
      const double median = median_size(soft);
      if (form == LineForm::soft_s8) {
        EXPECT_DOUBLE_EQ(slicer.typical_size(), median);
      } else {
        EXPECT_NEAR(slicer.typical_size(), median, median / 8);
      }
    }
  }
}

// Values a receiver should not give, beside ordinary ones of size 1: none
// of them sets the size, none turns into a bit it does not show.
TEST(SoftSlicer, HostileValuesNeitherSetTheSizeNorABit) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {nan, 1.0f, inf, -1.0f, 3e38f, 1.0f, -inf, -1.0f, 0.0f, 1.0f};
  const std::uint8_t bits_wanted[] = {0, 1, 1, 0, 1, 1, 0, 0, 0, 1};
  std::uint8_t data[sizeof values];
  std::memcpy(data, values, sizeof values);
  SoftSlicer slicer(LineForm::soft_f32);
  std::uint8_t out[11];
  ASSERT_EQ(slicer.slice(data, sizeof data, out), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(out[i], bits_wanted[i]) << i;
  // Six of size 1 and one huge one counted: the median is a 1.
  EXPECT_NEAR(slicer.typical_size(), 1.0, 1.0 / 8);

  // All denormal: their own size, however small.
  const float tiny[] = {1e-40f, -1e-40f, 2e-40f};
  SoftSlicer small(LineForm::soft_f32);
  std::memcpy(data, tiny, sizeof tiny);
  small.slice(data, sizeof tiny, out);
  EXPECT_GT(small.typical_size(), 0.0);
  EXPECT_LT(small.typical_size(), 1e-38);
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
    // Neither NaNs, infinities nor zeros count toward the size: the median
    // of the finite sizes (two denormals, 2, 3, two of the largest, and the
    // lead's ones) is 2 alone, 1 behind the lead.
    const double median = lead == 0 ? 2.0 : 1.0;
    EXPECT_NEAR(slicer.typical_size(), median, median / 8);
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
    const double typical = median_size(soft);
    const bool soft_form = c.form == LineForm::soft_f32 || c.form == LineForm::soft_s8;
    std::vector<std::vector<LineValue>> got(c.spans.size());
    std::vector<LineSpan> wanted;
    for (std::size_t i = 0; i < c.spans.size(); ++i) {
      got[i].assign(c.spans[i].second, 0);
      wanted.push_back({c.spans[i].first, c.spans[i].second, got[i].data()});
    }
    SpanGatherer gather(c.form, soft_form ? typical : 0.0, wanted.data(), wanted.size());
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
          // On the scale where the typical size is HARD_VALUE, within
          // rounding, and clipped there.
          const double want = v * HARD_VALUE / typical;
          const double clipped = want > HARD_VALUE ? HARD_VALUE : want < -HARD_VALUE ? -HARD_VALUE : want;
          ASSERT_NEAR(got[i][k], clipped, 0.5 + 1e-3) << i << " " << k;
          ASSERT_EQ(got[i][k] > 0, v > 0) << i << " " << k;
        }
      }
    }
  }
}

// Not a number, or infinite: nothing known (0).  Huge: clipped.  Scaled
// from the smallest typical size without overflow.
TEST(SpanGatherer, HostileValuesAreErasedOrClipped) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* name;
    double typical;
    float value;
    LineValue want;
  };
  const Row rows[] = {
      {"not a number", 1.0, nan, 0},
      {"infinite", 1.0, inf, 0},
      {"minus infinite", 1.0, -inf, 0},
      {"huge", 1.0, 3e38f, HARD_VALUE},
      {"huge, on the smallest scale", 1e-45, -3e38f, -HARD_VALUE},
      {"typical", 2.0, -1.0f, -HARD_VALUE / 2},
      {"denormal, on its own scale", 1e-40, 1e-40f, HARD_VALUE},
      {"a size of nothing: no scale", 0.0, 0.25f, 0},
  };
  for (const Row& row : rows) {
    LineValue out = 99;
    LineSpan span{0, 1, &out};
    SpanGatherer gather(LineForm::soft_f32, row.typical, &span, 1);
    std::uint8_t data[4];
    std::memcpy(data, &row.value, 4);
    gather.feed(data, 4);
    EXPECT_EQ(out, row.want) << row.name;
  }
}

TEST(SpanGatherer, CaptureEndingInsideASpanLeavesItUnfilled) {
  LineValue out[16] = {};
  // The span skips the first byte and wants 16 bits, of which the second byte holds only 8.
  LineSpan span{8, 16, out};
  SpanGatherer gather(LineForm::msb_first, 0, &span, 1);
  const std::uint8_t data[2] = {0x00, 0xA5};
  gather.feed(data, 2);
  EXPECT_FALSE(gather.has(0));
  EXPECT_FALSE(gather.complete());
  EXPECT_EQ(out[0], HARD_VALUE);   // the first bit of 0xA5
  EXPECT_EQ(out[1], -HARD_VALUE);
}

// Hard bits packed into spans of any offset, overlapping or not, given in
// two lists in turn as combining gives them batch by batch: each feed
// takes what the first list wants and leaves the rest of its piece for the
// second.
TEST(SpanGatherer, PacksHardBitsListAfterList) {
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> first = {{3, 40}, {16, 64}, {17, 9}, {100, 300}};
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> second = {{400, 8}, {405, 333}, {640, 360}, {990, 7}};
  std::mt19937 rng(12);
  for (const LineForm form : {LineForm::msb_first, LineForm::lsb_first, LineForm::unpacked}) {
    SCOPED_TRACE(static_cast<int>(form.packing));
    const std::vector<float> soft = random_soft(1000, rng);
    const std::vector<std::uint8_t> capture = capture_of(form, soft);
    SpanGatherer gather(form, 0, nullptr, 0);
    std::size_t at = 0;
    for (const auto* list : {&first, &second}) {
      // Filled over bits that are not there yet: every bit is set or cleared.
      std::vector<std::vector<std::uint8_t>> got;
      std::vector<LineSpan> wanted;
      for (const auto& [bit, bits] : *list) got.emplace_back((bits + 7) / 8, 0xA5);
      for (std::size_t i = 0; i < list->size(); ++i)
        wanted.push_back({(*list)[i].first, (*list)[i].second, nullptr, got[i].data()});
      ASSERT_LE(gather.position(), wanted.front().first_bit);
      gather.want(wanted.data(), wanted.size());
      while (!gather.complete() && at < capture.size()) {
        const std::size_t piece = std::min<std::size_t>(1 + rng() % 29, capture.size() - at);
        at += gather.feed(capture.data() + at, piece);
      }
      ASSERT_TRUE(gather.complete());
      for (std::size_t i = 0; i < list->size(); ++i) {
        const auto [bit, bits] = (*list)[i];
        for (std::uint32_t k = 0; k < bits; ++k)
          ASSERT_EQ((got[i][k / 8] >> (7 - k % 8)) & 1u, soft[static_cast<std::size_t>(bit + k)] > 0 ? 1u : 0u) << i << " " << k;
      }
    }
  }
}

}  // namespace
}  // namespace braxel
