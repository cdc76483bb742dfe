#include "check/checker.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "check/capture_fixture.h"

namespace braxel::check {
namespace {

using test::Bytes;

TEST(CheckStatus, DecidedByWhatTheLedgerFound) {
  struct Case {
    const char* name;
    bool any_good;
    std::int64_t blocks;
    bool missing;
    bool conflict;
    std::uint64_t disagreements;
    CheckStatus want;
  };
  const Case cases[] = {
      {"every block good", true, 3, false, false, 0, CHECK_COMPLETE},
      {"a block missing", true, 3, true, false, 0, CHECK_INCOMPLETE},
      {"no block at all", true, 0, false, false, 0, CHECK_INCOMPLETE},
      {"no good frame outweighs a disagreement", false, 0, true, false, 2, CHECK_NO_GOOD},
      {"good copies differ", true, 3, false, true, 0, CHECK_CONFLICT},
      {"the manifest refutes one", true, 3, false, false, 1, CHECK_CONFLICT},
      {"a conflict outweighs what is missing", true, 3, true, true, 0, CHECK_CONFLICT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Summary s;
    s.any_good = c.any_good;
    s.blocks = c.blocks;
    if (c.missing) s.missing.push_back(BlockRange{1, 1});
    if (c.conflict) s.conflicts.push_back(Conflict{2, 0, 1});
    EXPECT_EQ(check_status(s, c.disagreements), c.want);
  }
  // The rebuilt file is written only where the blocks found are the file's.
  EXPECT_TRUE(keeps_output(CHECK_COMPLETE));
  EXPECT_TRUE(keeps_output(CHECK_INCOMPLETE));
  EXPECT_FALSE(keeps_output(CHECK_NO_GOOD));
  EXPECT_FALSE(keeps_output(CHECK_CONFLICT));
}

class CheckerRun : public test::CaptureFiles {};

// Whole checks, through each ledger: one capture streamed, several merged
// (their copies read again).
TEST_F(CheckerRun, RebuildsTheFileByEachPath) {
  const Bytes file = test::random_bytes(3 * BLOCK_LEN - 100, 3);
  const Bytes frames = test::framed(file);
  // The rebuilt file without --length: whole blocks.
  Bytes padded(3 * BLOCK_LEN, 0);
  std::copy(file.begin(), file.end(), padded.begin());
  Bytes hole = padded;
  std::fill(hole.begin() + BLOCK_LEN, hole.begin() + 2 * BLOCK_LEN, 0);
  struct Case {
    const char* name;
    std::vector<Bytes> captures;
    int want;
    const Bytes* output;  // null: none written
  };
  const Case cases[] = {
      {"one clean capture", {frames}, CHECK_COMPLETE, &padded},
      {"two captures, each with another bad frame", {test::damaged(frames, 1), test::damaged(frames, 2)},
       CHECK_COMPLETE, &padded},
      {"two captures, the same frame bad", {test::damaged(frames, 1), test::damaged(frames, 1)},
       CHECK_INCOMPLETE, &hole},
      {"no frame at all", {test::random_bytes(4000, 4)}, CHECK_NO_GOOD, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckOptions o;
    for (std::size_t i = 0; i < c.captures.size(); ++i)
      o.captures.push_back(put("capture" + std::to_string(i), c.captures[i]));
    o.output = path("out");
    o.have_output = true;
    std::filesystem::remove(o.output);
    platform::Console console;
    Checker checker(console, o, true);
    EXPECT_EQ(checker.run(), c.want);
    if (c.output == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(o.output));
    } else {
      EXPECT_EQ(get(o.output), *c.output);
    }
  }
}

TEST_F(CheckerRun, CutToTheLengthAndRefusingToWriteOverItsInputs) {
  const Bytes file = test::random_bytes(2 * BLOCK_LEN + 9, 5);
  CheckOptions o;
  o.captures.push_back(put("capture", test::framed(file)));
  o.output = path("out");
  o.have_output = true;
  o.have_length = true;
  o.length = file.size();
  platform::Console console;
  {
    Checker checker(console, o, true);
    EXPECT_EQ(checker.run(), CHECK_COMPLETE);
    EXPECT_EQ(get(o.output), file);
  }
  o.output = o.captures.front();
  Checker over_capture(console, o, true);
  EXPECT_EQ(over_capture.run(), EXIT_CREATE_FAILED);
  EXPECT_EQ(get(o.captures.front()), test::framed(file));
}

}  // namespace
}  // namespace braxel::check
