/*
 * Runs write_frames on in-memory sources and sinks and checks the frames, the checksum lines and
 * the returned status. Every test but the failure table goes through frame(), which does the run
 * and checks how source and sinks were used. Several then pass the result to expect_frames_of(),
 * which walks the file by literal offsets: 100 preamble bytes, 4 sync, 512 block, 2 CRC and 150
 * postamble make 768. That helper takes its CRC from block_crc_step, while the empty-input and abc
 * tests compare against literal CRC values.
 */
#include "frame/frame_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/block_crc.h"
#include "test_support.h"

namespace braxel {
namespace {

using test::MemorySink;
using test::MemorySource;
using test::NO_LIMIT;
using test::random_bytes;

// Takes the low digit first and puts each new one in front. The test stands at the loop's end so
// that zero still yields a digit: 0x0000 gives "CRC=0", and 0x00A5 gives 5, then A, hence
// "CRC=A5".
std::string hex_line(std::uint16_t crc) {
  static const char* HEX = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), HEX[crc & 0xF]);
    crc = static_cast<std::uint16_t>(crc >> 4);
  } while (crc != 0);
  return "CRC=" + digits + "\n";
}

// Decodes a transmit file on its own terms, independently of the writer,
// and checks it carries `input` with the checksum lines in `console`.
void expect_frames_of(const std::vector<std::uint8_t>& input, const std::vector<std::uint8_t>& file,
                      const std::string& console) {
  // Rounds up to whole blocks, so 512 bytes need one frame and 513 need two. The max covers empty
  // input, which still gets one frame.
  const std::size_t frames = std::max<std::size_t>(1, (input.size() + 511) / 512);
  // Must come before the loop, which indexes the file without further bounds checks. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(file.size(), frames * 768);
  std::string lines;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::uint8_t* frame = file.data() + f * 768;
    SCOPED_TRACE("frame " + std::to_string(f));
    ASSERT_TRUE(std::all_of(frame, frame + 100, [](std::uint8_t b) { return b == 0x50; }));
    ASSERT_EQ(frame[100], 0x39);
    ASSERT_EQ(frame[101], 0x15);
    ASSERT_EQ(frame[102], 0xED);
    ASSERT_EQ(frame[103], 0x30);
    // The register starts afresh for every frame, so no CRC depends on the block before it.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < 512; ++i) {
      const std::size_t at = f * 512 + i;
      // Past the end of the input the block must hold zeros, and these go through the CRC as well:
      // a 3-byte input is summed over 512 bytes.
      const std::uint8_t want = at < input.size() ? input[at] : 0;
      ASSERT_EQ(frame[104 + i], want) << "block byte " << i;
      crc = block_crc_step(crc, want);
    }
    ASSERT_EQ(frame[616], crc >> 8);
    ASSERT_EQ(frame[617], crc & 0xFF);
    ASSERT_TRUE(std::all_of(frame + 618, frame + 768, [](std::uint8_t b) { return b == 0x50; }));
    lines += hex_line(crc);
  }
  // Comparing the joined text also catches lines that are missing, extra or out of order.
  EXPECT_EQ(console, lines);
}

struct Framed {
  FrameStatus status;
  MemorySink file;
  MemorySink console;
};

// Besides what each test checks, every run must have used its input and
// outputs as their contracts say (no read past the length or the end, no
// write after a refusal).
void expect_used_by_contract(const MemorySource& source, const Framed& r) {
  // The streamed message is evaluated only when the check fails, so a null misuse is never
  // printed.
  EXPECT_TRUE(source.misuse == nullptr) << source.misuse;
  EXPECT_TRUE(r.file.misuse == nullptr) << r.file.misuse;
  EXPECT_TRUE(r.console.misuse == nullptr) << r.console.misuse;
}

// The source is taken by reference so that a test can look at its consumed count after the run. A
// source serves one run; the tests build a new one for each.
Framed frame(MemorySource& source, std::uint64_t length) {
  Framed r{};
  source.length = length;
  r.status = write_frames(source, r.file, length, r.console);
  expect_used_by_contract(source, r);
  return r;
}

// The empty input's frame, byte for byte.
TEST(FrameWriter, EmptyInputGivesOneGoldenFrame) {
  std::vector<std::uint8_t> golden;
  golden.insert(golden.end(), 100, 0x50);             // preamble
  golden.insert(golden.end(), {0x39, 0x15, 0xED, 0x30});  // sync word
  golden.insert(golden.end(), 512, 0x00);             // zero-filled block
  golden.insert(golden.end(), {0x16, 0x34});          // CRC, high byte first
  golden.insert(golden.end(), 150, 0x50);             // postamble
  MemorySource source({});
  const Framed r = frame(source, 0);
  EXPECT_EQ(r.status, FrameStatus::ok);
  EXPECT_EQ(r.file.bytes, golden);
  EXPECT_EQ(r.console.text(), "CRC=1634\n");
  EXPECT_EQ(source.consumed, 0u);
}

TEST(FrameWriter, ThreeBytesAbc) {
  MemorySource source({'a', 'b', 'c'});
  const Framed r = frame(source, 3);
  ASSERT_EQ(r.status, FrameStatus::ok);
  ASSERT_EQ(r.file.bytes.size(), 768u);
  // The block starts at offset 104, so the input's three bytes stand at 104 to 106 and 509 zeros
  // follow.
  EXPECT_EQ(r.file.bytes[104], 'a');
  EXPECT_EQ(r.file.bytes[106], 'c');
  EXPECT_EQ(r.file.bytes[616], 0x86);
  EXPECT_EQ(r.file.bytes[617], 0x7A);
  EXPECT_EQ(r.console.text(), "CRC=867A\n");
}

// Lengths around blocks and around the writer's internal rounds (256 blocks).
TEST(FrameWriter, BoundaryLengths) {
  // Written as a number, so the lengths below meet the writer's round edges only while
  // ROUND_BLOCKS is 256. The longest, 3 * round + 7, makes three full rounds and then a single
  // frame with 7 data bytes.
  const std::size_t round = 256 * 512;
  for (const std::size_t len : {std::size_t{1}, std::size_t{511}, std::size_t{512}, std::size_t{513},
                                std::size_t{1024}, std::size_t{1025}, round - 1, round, round + 1,
                                3 * round + 7}) {
    SCOPED_TRACE("length " + std::to_string(len));
    const auto data = random_bytes(len, static_cast<unsigned>(len));
    for (const bool scatter : {false, true}) {
      for (const std::size_t max_read : {NO_LIMIT, std::size_t{1000}, std::size_t{1}}) {
        // One-byte reads run only for the short lengths, here 1 to 1025; the round-sized ones
        // would take over 131,000 reads each.
        if (max_read == 1 && len > 4096) continue;
        SCOPED_TRACE(std::string(scatter ? "scattered" : "one span") + " reads of at most " +
                     std::to_string(max_read));
        MemorySource source(data);
        source.schedule = {max_read};
        source.scatter = scatter;
        const Framed r = frame(source, len);
        ASSERT_EQ(r.status, FrameStatus::ok);
        expect_frames_of(data, r.file.bytes, r.console.text());
      }
    }
  }
}

// These are the bytes a text-mode stream may translate or take for the end of the file, so a file
// opened in the wrong mode would show the same damage.
TEST(FrameWriter, LineEndAndEofBytesPassUnchanged) {
  const std::vector<std::uint8_t> data = {0x0A, 0x0D, 0x1A, 0x0D, 0x0A, 0x00, 0xFF, 0x1A};
  MemorySource source(data);
  const Framed r = frame(source, data.size());
  ASSERT_EQ(r.status, FrameStatus::ok);
  expect_frames_of(data, r.file.bytes, r.console.text());
}

// A block built to end in its own CRC gives register 0, printed as one
// digit; a block tuned to CRC 0x00A5 prints two digits.  Both keep two CRC
// bytes in the file.
TEST(FrameWriter, ShortChecksumLines) {
  auto data = random_bytes(510, 99);
  std::uint16_t reg = CRC_INIT;
  for (const std::uint8_t b : data) reg = block_crc_step(reg, b);
  for (const std::uint16_t want : {std::uint16_t{0x0000}, std::uint16_t{0x00A5}}) {
    // Each wanted CRC starts again from the same 510 bytes, which is why reg can be computed once,
    // outside the loop.
    std::vector<std::uint8_t> block = data;
    // tail is wider than 16 bits on purpose: a uint16_t would wrap to 0 after 0xFFFF and the loop
    // condition would never turn false.
    for (unsigned tail = 0; tail <= 0xFFFF; ++tail) {
      if (block_crc_step(block_crc_step(reg, tail >> 8), tail & 0xFF) == want) {
        block.push_back(static_cast<std::uint8_t>(tail >> 8));
        block.push_back(static_cast<std::uint8_t>(tail & 0xFF));
        break;
      }
    }
    // Both tail bytes are added or neither is, so a search without a match stops here with 510
    // bytes.
    ASSERT_EQ(block.size(), 512u);
    MemorySource source(block);
    const Framed r = frame(source, 512);
    ASSERT_EQ(r.status, FrameStatus::ok);
    EXPECT_EQ(r.console.text(), want == 0 ? "CRC=0\n" : "CRC=A5\n");
    EXPECT_EQ(r.file.bytes[616], want >> 8);
    EXPECT_EQ(r.file.bytes[617], want & 0xFF);
  }
}

// The length taken at the start decides: bytes beyond it are never read,
// even when the input has grown since.
TEST(FrameWriter, NeverReadsPastLength) {
  // At least 4999 bytes remain beyond the longest length tried below, so reading too far would
  // find real data.
  const auto data = random_bytes(256 * 512 + 5000, 3);
  for (const bool scatter : {false, true}) {
    for (const std::size_t len : {std::size_t{0}, std::size_t{512}, std::size_t{1000}, std::size_t{256 * 512 + 1}}) {
      SCOPED_TRACE(std::string(scatter ? "scattered" : "one span") + ", length " + std::to_string(len));
      MemorySource source(data);
      source.scatter = scatter;
      const Framed r = frame(source, len);
      ASSERT_EQ(r.status, FrameStatus::ok);
      EXPECT_EQ(source.consumed, len);
      // Only the first len bytes may show up. For length 1000 the second block holds 488 of them
      // and 24 zeros, not the bytes that follow in the source.
      expect_frames_of({data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len)}, r.file.bytes,
                       r.console.text());
    }
  }
}

// With 256 * 512 bytes the input ends exactly with a round, and the end is found only afterwards;
// expect_frames_of() then allows no extra empty frame. Length 0 must still give one.
TEST(FrameWriter, UnknownLengthReadsToEnd) {
  for (const std::size_t len : {std::size_t{0}, std::size_t{700}, std::size_t{256 * 512},
                                std::size_t{256 * 512 * 2 + 3}}) {
    SCOPED_TRACE("length " + std::to_string(len));
    const auto data = random_bytes(len, 5);
    for (const bool scatter : {false, true}) {
      MemorySource source(data);
      // 4099 is 8 * 512 + 3, so the pieces drift across block edges.
      source.schedule = {4099};  // a pipe hands data over in odd pieces
      source.scatter = scatter;
      const Framed r = frame(source, LENGTH_UNKNOWN);
      ASSERT_EQ(r.status, FrameStatus::ok);
      expect_frames_of(data, r.file.bytes, r.console.text());
    }
  }
}

TEST(FrameWriter, ReportsEachFailure) {
  // One full round plus 900 bytes, which is two more frames: the smallest shape that matters here
  // is a second round, needed for the late read and write failures.
  const std::size_t len = 256 * 512 + 900;
  const auto data = random_bytes(len, 11);
  struct Case {
    const char* what;
    std::size_t source_size;
    std::size_t fail_at;
    std::size_t file_capacity;
    std::size_t console_capacity;
    FrameStatus want;
  };
  const std::size_t none = NO_LIMIT;
  // The limits sit on the round edge: a read failing at 256 * 512 + 1 strikes one byte into the
  // second round, and a file capacity of 256 * 768 takes the first round's frames whole and has no
  // room for the next.
  const Case cases[] = {
      {"read fails at once", len, 0, none, none, FrameStatus::read_failed},
      {"read fails mid-block", len, 700, none, none, FrameStatus::read_failed},
      {"read fails in second round", len, 256 * 512 + 1, none, none, FrameStatus::read_failed},
      {"input shrank to nothing", 0, none, none, none, FrameStatus::input_short},
      {"input shrank by one byte", len - 1, none, none, none, FrameStatus::input_short},
      {"first write refused", len, none, 0, none, FrameStatus::output_failed},
      {"second write refused", len, none, 256 * 768, none, FrameStatus::output_failed},
      {"console refused", len, none, none, 0, FrameStatus::console_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source({data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.source_size)});
    source.fail_at = c.fail_at;
    // Stays at len even where the source holds fewer bytes; that is how an input that shrank after
    // being measured is played.
    source.length = len;
    // Calls write_frames directly because frame() makes its own sinks, and the capacities must be
    // set before the run.
    Framed r{};
    r.file.capacity = c.file_capacity;
    r.console.capacity = c.console_capacity;
    r.status = write_frames(source, r.file, len, r.console);
    EXPECT_EQ(r.status, c.want);
    expect_used_by_contract(source, r);
    EXPECT_EQ(r.file.bytes.size() % 768, 0u) << "only whole frames go out";
  }
}

}  // namespace
}  // namespace braxel
