/*
 * Checks that a scan reports each frame, good or bad, or the read that failed, and that a replay
 * returns the right blocks when asked out of order, twice, for an unlisted ordinal or after its
 * file has gone. Captures are framed from random bytes, so a replayed block can be compared with
 * its slice of the source.
 */
#include "check/capture_read.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "check/capture_fixture.h"

namespace braxel {
namespace {

// Replay searches this list by halves, so the ordinals must be passed in rising order.
GrowingList<std::uint32_t> wanted(std::initializer_list<std::uint32_t> ordinals) {
  GrowingList<std::uint32_t> list;
  for (const std::uint32_t o : ordinals) append(list, o);
  return list;
}

using test::Bytes;

class Blocks final : public FrameSink {
 public:
  void frame(const ScannedFrame& f) override { good.push_back(f.good); }
  std::vector<bool> good;
};

// The qualifier matters: braxel has a CaptureFiles of its own, which is final.
class CaptureRead : public test::CaptureFiles {};

TEST_F(CaptureRead, ScanGivesEveryFrameOrTheFailedRead) {
  const Bytes frames = test::damaged(test::framed(test::random_bytes(3 * BLOCK_LEN, 1)), 1);
  std::vector<std::uint8_t> buf(CAPTURE_READ_LEN);
  test::MemorySource whole(frames);
  Blocks sink;
  ASSERT_TRUE(scan_capture(whole, ScanOptions{}, sink, buf.data()));
  // The damaged middle frame must be reported as bad, not dropped, since ordinals count it.
  EXPECT_EQ(sink.good, (std::vector<bool>{true, false, true}));

  test::MemorySource failing(frames);
  failing.fail_at = FRAME_LEN;
  Blocks none;
  EXPECT_FALSE(scan_capture(failing, ScanOptions{}, none, buf.data()));
}

TEST_F(CaptureRead, ReplayGivesTheCopiesAskedForInAnyOrder) {
  const Bytes file = test::random_bytes(4 * BLOCK_LEN, 2);
  const std::string name = put("capture", test::framed(file));
  const ScanOptions options;
  std::vector<std::uint8_t> buf(CAPTURE_READ_LEN);
  std::array<std::uint8_t, BLOCK_LEN> block{};
  // Frame k carries block k here, so an ordinal is also the block's index in `file`.
  const auto block_of = [&](std::size_t k) { return Bytes(file.begin() + static_cast<std::ptrdiff_t>(k * BLOCK_LEN),
                                                          file.begin() + static_cast<std::ptrdiff_t>((k + 1) * BLOCK_LEN)); };

  const InputFiles files;
  {  // closed at the end, so that Windows lets the file be removed
    Replay replay(files, name, options, wanted({0, 1, 3}));
    ASSERT_TRUE(replay.fetch(3, block.data(), buf.data()));
    EXPECT_EQ(Bytes(block.begin(), block.end()), block_of(3));
    // Passed on the way and kept.
    ASSERT_TRUE(replay.fetch(0, block.data(), buf.data()));
    EXPECT_EQ(Bytes(block.begin(), block.end()), block_of(0));
    // Behind the scan and given already: read from the start again.
    ASSERT_TRUE(replay.fetch(0, block.data(), buf.data()));
    EXPECT_EQ(Bytes(block.begin(), block.end()), block_of(0));
    // The repeated 0 was the third copy given, as many as are listed, so the capture was closed;
    // this fetch has to open it again.
    ASSERT_TRUE(replay.fetch(1, block.data(), buf.data()));
    EXPECT_EQ(Bytes(block.begin(), block.end()), block_of(1));
    // Not asked for when it was made: never kept.
    EXPECT_FALSE(replay.fetch(2, block.data(), buf.data()));
  }

  Replay gone(files, name, options, wanted({0}));
  // Constructing a Replay opens nothing, so the removal comes before its first open.
  std::filesystem::remove(name);
  EXPECT_FALSE(gone.fetch(0, block.data(), buf.data()));
}

}  // namespace
}  // namespace braxel
