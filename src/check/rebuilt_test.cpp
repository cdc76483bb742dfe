/*
 * Drives Rebuilt into an in-memory sink and compares the bytes that arrive with a result worked
 * out separately from the input. The first test varies the length, the amount written and the
 * piece size; the second covers zero blocks and the two calls in which a refused write can show.
 */
#include "check/rebuilt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "test_support.h"

namespace braxel {
namespace {

// Bytes 1, 2, 3, ... written in pieces of `piece`, `total` in all.
std::vector<std::uint8_t> written(Rebuilt& out, std::size_t total, std::size_t piece, bool& ok) {
  std::vector<std::uint8_t> data(total);
  // Values run from 1 to 251 and are never 0, so zero filling cannot pass for data.
  for (std::size_t i = 0; i < total; ++i) data[i] = static_cast<std::uint8_t>(i % 251 + 1);
  ok = true;
  for (std::size_t at = 0; at < total && ok; at += piece)
    ok = out.write(data.data() + at, std::min(piece, total - at));
  return data;
}

TEST(Rebuilt, CutOrFilledToTheLengthAskedFor) {
  struct Case {
    const char* name;
    bool cut;
    std::uint64_t length;
    std::size_t total;  // bytes written
    std::size_t piece;
  };
  const Case cases[] = {
      {"no length: as written", false, 0, 3 * BLOCK_LEN, BLOCK_LEN},
      {"cut inside a block", true, BLOCK_LEN + 7, 3 * BLOCK_LEN, BLOCK_LEN},
      {"cut to nothing", true, 0, 2 * BLOCK_LEN, BLOCK_LEN},
      {"filled with zeros past several blocks", true, 4 * BLOCK_LEN + 3, BLOCK_LEN, BLOCK_LEN},
      {"exactly what was written", true, 2 * BLOCK_LEN, 2 * BLOCK_LEN, 100},
      {"more than one write's worth, cut", true, REBUILT_WRITE_LEN + 1000, 2 * REBUILT_WRITE_LEN, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemorySink sink;
    Rebuilt out(sink, c.cut, c.length);
    bool ok = false;
    const std::vector<std::uint8_t> data = written(out, c.total, c.piece, ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(out.finish());
    // Without `cut` the length is ignored, so the 0 in the first case does not mean an empty file.
    const std::size_t size = c.cut ? static_cast<std::size_t>(c.length) : c.total;
    std::vector<std::uint8_t> want(size, 0);
    // Starting from all zeros, this covers both directions: a cut case copies only `size` bytes, a
    // filled one copies `total` and leaves the rest zero.
    std::copy_n(data.begin(), std::min(size, c.total), want.begin());
    EXPECT_EQ(sink.bytes, want);
    EXPECT_EQ(sink.misuse, nullptr);
  }
}

TEST(Rebuilt, ZeroBlocksAndARefusedWrite) {
  test::MemorySink sink;
  Rebuilt out(sink, false, 0);
  const std::uint8_t one[BLOCK_LEN] = {1};
  ASSERT_TRUE(out.write(one, BLOCK_LEN));
  ASSERT_TRUE(out.zero_blocks(2));
  ASSERT_TRUE(out.zero_blocks(0));
  ASSERT_TRUE(out.finish());
  ASSERT_EQ(sink.bytes.size(), 3 * BLOCK_LEN);
  EXPECT_EQ(sink.bytes[0], 1);
  EXPECT_TRUE(std::all_of(sink.bytes.begin() + 1, sink.bytes.end(), [](std::uint8_t b) { return b == 0; }));

  // Gathered bytes reach the output when a write's worth is full or at
  // finish(): either is where a refusal shows.
  test::MemorySink full;
  full.capacity = 10;
  Rebuilt small(full, false, 0);
  // One block does not fill the buffer, so nothing has been offered to the sink yet and the write
  // succeeds.
  EXPECT_TRUE(small.write(one, BLOCK_LEN));
  EXPECT_FALSE(small.finish());
  test::MemorySink full2;
  full2.capacity = 10;
  Rebuilt large(full2, false, 0);
  // Just enough blocks to fill the buffer, so push() runs inside zero_blocks(). This relies on
  // BLOCK_LEN dividing REBUILT_WRITE_LEN: with a remainder the buffer would stay short of full and
  // the refusal would wait for finish().
  EXPECT_FALSE(large.zero_blocks(static_cast<std::int64_t>(REBUILT_WRITE_LEN / BLOCK_LEN)));
}

}  // namespace
}  // namespace braxel
