#include "check/checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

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
    bool length_fits;
    CheckStatus want;
    double wrong_chance = 0;  // the sum of the good blocks' chances of being wrong
  };
  const Case cases[] = {
      {"every block good", true, 3, false, false, 0, true, CHECK_COMPLETE},
      {"a block missing", true, 3, true, false, 0, true, CHECK_INCOMPLETE},
      {"no block at all", true, 0, false, false, 0, true, CHECK_INCOMPLETE},
      {"no good frame outweighs a disagreement", false, 0, true, false, 2, true, CHECK_NO_GOOD},
      {"no good frame outweighs a length", false, 0, true, false, 0, false, CHECK_NO_GOOD},
      {"good copies differ", true, 3, false, true, 0, true, CHECK_CONFLICT},
      {"the manifest refutes one", true, 3, false, false, 1, true, CHECK_CONFLICT},
      {"the frames refute the length", true, 3, false, false, 0, false, CHECK_CONFLICT},
      {"a conflict outweighs what is missing", true, 3, true, true, 0, true, CHECK_CONFLICT},
      {"complete, but may hold a wrong block", true, 3, false, false, 0, true, CHECK_UNCONFIRMED, 2e-3},
      {"complete, 1 in 1,000 is not above", true, 3, false, false, 0, true, CHECK_COMPLETE, 0.999e-3},
      {"what is missing outweighs it", true, 3, true, false, 0, true, CHECK_INCOMPLETE, 2e-3},
      {"a conflict outweighs it", true, 3, false, true, 0, true, CHECK_CONFLICT, 2e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Summary s;
    s.any_good = c.any_good;
    s.blocks = c.blocks;
    if (c.missing) s.missing.push_back(BlockRange{1, 1});
    if (c.conflict) s.conflicts.push_back(Conflict{2, 0, 1});
    s.chances.add(static_cast<Chance>(c.wrong_chance * 0x1p64));
    EXPECT_EQ(check_status(s, c.disagreements, c.length_fits), c.want);
  }
  // The rebuilt file is written only where the blocks found are the file's.
  EXPECT_TRUE(keeps_output(CHECK_COMPLETE));
  EXPECT_TRUE(keeps_output(CHECK_INCOMPLETE));
  EXPECT_TRUE(keeps_output(CHECK_UNCONFIRMED));
  EXPECT_FALSE(keeps_output(CHECK_NO_GOOD));
  EXPECT_FALSE(keeps_output(CHECK_CONFLICT));
}

TEST(CheckStatus, TheLengthMustLieInTheRangeTheFramesShow) {
  Summary three;  // 3 blocks, the last one's last nonzero byte its 100th
  three.blocks = 3;
  three.last_block_end = 100;
  Summary lost_end;  // the last block without a good frame
  lost_end.blocks = 3;
  lost_end.last_block_end = -1;
  Summary none;
  struct Case {
    const Summary* summary;
    std::uint64_t length;
    bool fits;
  };
  const Case cases[] = {
      {&three, 2 * BLOCK_LEN + 99, false}, {&three, 2 * BLOCK_LEN + 100, true},
      {&three, 3 * BLOCK_LEN, true},       {&three, 3 * BLOCK_LEN + 1, false},
      {&three, 0, false},                  {&lost_end, 2 * BLOCK_LEN + 1, true},
      {&lost_end, 2 * BLOCK_LEN, false},   {&none, 12345, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(length_fits(*c.summary, c.length), c.fits);
  }
}

class CheckerRun : public test::CaptureFiles {
 protected:
  // Checks `captures` (merged where there are several) into the file "out",
  // removed first: the run's status.
  int check_into_out(const std::vector<Bytes>& captures) {
    CheckOptions o;
    for (std::size_t i = 0; i < captures.size(); ++i)
      o.captures.push_back(put("capture" + std::to_string(i), captures[i]));
    o.output = path("out");
    o.have_output = true;
    std::filesystem::remove(o.output);
    platform::Console console;
    Checker checker(console, o, true);
    return checker.run();
  }
};

// Inputs held in memory: each name has the content it gives at its first
// open, its second, ... (the last one from then on), or a length that
// cannot be told, as a pipe's.  Counts what is open and what was read.
class MemoryFiles final : public InputFiles {
 public:
  struct Entry {
    std::vector<Bytes> versions;
    bool pipe = false;
    mutable std::size_t opens = 0;
  };
  std::map<std::string, Entry> files;
  mutable int open_now = 0;
  mutable int most_open = 0;
  mutable std::size_t reads = 0;

  std::unique_ptr<platform::InputFile> open(const std::string& name) const override {
    const auto it = files.find(name);
    if (it == files.end()) return nullptr;
    const Entry& e = it->second;
    const Bytes& bytes = e.versions[std::min(e.opens++, e.versions.size() - 1)];
    return std::make_unique<Input>(*this, bytes, e.pipe);
  }

 private:
  class Input final : public platform::InputFile {
   public:
    Input(const MemoryFiles& owner, const Bytes& bytes, bool pipe) : owner_(owner), bytes_(bytes), pipe_(pipe) {
      owner_.most_open = std::max(owner_.most_open, ++owner_.open_now);
    }
    ~Input() override { --owner_.open_now; }
    std::uint64_t length() const override { return pipe_ ? LENGTH_UNKNOWN : bytes_.size(); }
    std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
      ++owner_.reads;
      n = std::min(n, bytes_.size() - at_);
      std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buf);
      at_ += n;
      return static_cast<std::ptrdiff_t>(n);
    }

   private:
    const MemoryFiles& owner_;
    const Bytes& bytes_;
    bool pipe_;
    std::size_t at_ = 0;
  };
};

// `frames` with every frame bad but those in `good`.
Bytes good_only(const Bytes& frames, const std::vector<std::size_t>& good) {
  Bytes out = frames;
  for (std::size_t k = 0; k < frames.size() / FRAME_LEN; ++k)
    if (std::find(good.begin(), good.end(), k) == good.end()) out = test::damaged(out, k);
  return out;
}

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
    EXPECT_EQ(check_into_out(c.captures), c.want);
    if (c.output == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(path("out")));
    } else {
      EXPECT_EQ(get(path("out")), *c.output);
    }
  }
}

// `frames` with bit `bit` of frame `k` (counted from its first byte, most
// significant bit first) flipped.
Bytes flipped(Bytes frames, std::size_t k, std::size_t bit) {
  frames[k * FRAME_LEN + bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
  return frames;
}

// Frame `k` passing its CRC with a wrong block: flips that follow the CRC
// polynomial's taps (x^16 + x^12 + x^5 + 1) leave its check as it was.
Bytes passed_by_chance(Bytes frames, std::size_t k) {
  const std::size_t p = 8 * (BLOCK_OFFSET + 100);
  for (const std::size_t at : {p, p + 4, p + 11, p + 16}) frames = flipped(frames, k, at);
  return frames;
}

// A block is decided from all of its copies: a good copy that the damaged
// copies of its place refute loses to the block they support, and two good
// copies that differ are told apart by them (or stay a conflict).
TEST_F(CheckerRun, EveryCopyOfAPlaceDecidesIt) {
  const Bytes file = test::random_bytes(3 * BLOCK_LEN, 5);
  const Bytes frames = test::framed(file);
  const Bytes wrong = passed_by_chance(frames, 1);
  auto hit = [&](std::size_t bit) { return flipped(frames, 1, 8 * BLOCK_OFFSET + bit); };
  struct Case {
    const char* name;
    std::vector<Bytes> captures;
    int want;
  };
  const Case cases[] = {
      {"a good copy the damaged copies refute", {wrong, hit(300), hit(2000)}, CHECK_COMPLETE},
      {"good copies that differ, a damaged copy says which", {wrong, frames, hit(2000)}, CHECK_COMPLETE},
      {"good copies that differ and nothing else", {wrong, frames}, CHECK_CONFLICT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_into_out(c.captures), c.want);
    if (c.want == CHECK_COMPLETE) {
      EXPECT_EQ(get(path("out")), file);
    } else {
      EXPECT_FALSE(std::filesystem::exists(path("out")));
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

// What a merge reads again is what it read the first time, or the run
// fails: a copy that changed between the readings would otherwise go into
// the file unseen (its frame may even have lost its good CRC).
TEST_F(CheckerRun, ACopyReadAgainMustBeTheOneChosen) {
  const Bytes file = test::random_bytes(3 * BLOCK_LEN, 6);
  const Bytes frames = test::framed(file);
  MemoryFiles files;
  files.files["a"].versions = {test::damaged(frames, 1)};
  // Opened to check it, for the first reading, and for the copies chosen.
  files.files["b"].versions = {frames, frames, test::damaged(frames, 1)};
  CheckOptions o;
  o.captures = {"a", "b"};
  o.output = path("out");
  o.have_output = true;
  platform::Console console;
  Checker checker(console, o, true, files);
  EXPECT_EQ(checker.run(), EXIT_READ_FAILED);
  EXPECT_FALSE(std::filesystem::exists(o.output));
}

// A merge into an output reads every capture twice: a pipe is refused
// before anything is read.  Without an output, or alone, it is read once.
TEST_F(CheckerRun, APipeIsMergedOnlyWhereItIsReadOnce) {
  const Bytes frames = test::framed(test::random_bytes(2 * BLOCK_LEN, 7));
  struct Case {
    const char* name;
    bool output;
    std::vector<std::string> captures;
    int want;
  };
  const Case cases[] = {
      {"merged into a file", true, {"file", "pipe"}, EXIT_READ_FAILED},
      {"merged, no file", false, {"file", "pipe"}, CHECK_COMPLETE},
      {"alone into a file", true, {"pipe"}, CHECK_COMPLETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles files;
    files.files["file"].versions = {frames};
    files.files["pipe"].versions = {frames, {}};  // opened again: nothing left
    files.files["pipe"].pipe = true;
    CheckOptions o;
    o.captures = c.captures;
    o.output = path("out");
    o.have_output = c.output;
    std::filesystem::remove(o.output);
    platform::Console console;
    Checker checker(console, o, true, files);
    EXPECT_EQ(checker.run(), c.want);
    if (c.want == EXIT_READ_FAILED) {
      EXPECT_EQ(files.reads, 0u);
    }
    EXPECT_EQ(std::filesystem::exists(o.output), c.want == CHECK_COMPLETE && c.output);
  }
}

// Captures are opened one at a time, and no more than a few at once while
// the chosen copies are read again, however many there are: here each of
// 40 captures has the good copies of two blocks 40 apart, so that reading
// them in block order wants every capture twice.
TEST_F(CheckerRun, FewCapturesOpenAtOnce) {
  constexpr std::size_t CAPTURES = 40;
  const Bytes file = test::random_bytes(2 * CAPTURES * BLOCK_LEN, 8);
  test::MemorySource input(file);
  test::MemorySink frames;
  test::MemorySink listing;
  ASSERT_EQ(write_frames(input, frames, file.size(), listing), FrameStatus::ok);
  MemoryFiles files;
  files.files["m.log"].versions = {listing.bytes};
  CheckOptions o;
  for (std::size_t c = 0; c < CAPTURES; ++c) {
    std::string name = "c";
    name += std::to_string(c);
    files.files[name].versions = {good_only(frames.bytes, {c, c + CAPTURES})};
    o.captures.push_back(name);
  }
  o.manifest = "m.log";
  o.have_manifest = true;
  o.output = path("out");
  o.have_output = true;
  platform::Console console;
  Checker checker(console, o, true, files);
  EXPECT_EQ(checker.run(), CHECK_COMPLETE);
  EXPECT_EQ(get(o.output), file);
  EXPECT_LE(files.most_open, 17);  // the first capture, and the copies' few
}

// Where the memory runs out half way through a merge, what did not fit is
// named: read at each opening of a capture, the message a run ending then
// would give.
TEST_F(CheckerRun, RunningOutOfMemoryNamesWhatDidNotFit) {
  class Watching final : public InputFiles {
   public:
    explicit Watching(const InputFiles& files) : files_(files) {}
    const Checker* checker = nullptr;
    mutable std::vector<std::string> texts;
    std::unique_ptr<platform::InputFile> open(const std::string& name) const override {
      if (checker != nullptr) texts.emplace_back(checker->out_of_memory_text());
      return files_.open(name);
    }

   private:
    const InputFiles& files_;
  };
  const Bytes frames = test::framed(test::random_bytes(3 * BLOCK_LEN, 9));
  MemoryFiles files;
  files.files["a"].versions = {test::damaged(frames, 1)};
  files.files["b"].versions = {test::damaged(frames, 1)};
  Watching watching(files);
  CheckOptions o;
  o.captures = {"a", "b"};
  o.output = path("out");
  o.have_output = true;
  platform::Console console;
  Checker checker(console, o, true, watching);
  watching.checker = &checker;
  EXPECT_EQ(checker.run(), CHECK_INCOMPLETE);
  const std::string records =
      "not enough memory to merge passes: the records of their frames do not fit; check each capture on its own";
  const std::string copies =
      "not enough memory to combine damaged copies: 2 copies of 1 block(s) and the blocks rebuilt from them do "
      "not fit; check fewer captures at once";
  const std::string chosen =
      "not enough memory to merge passes: the list of the copies chosen does not fit; check each capture on its own";
  // Opened before the merge (nothing held yet), read into it, read again
  // for the damaged copies of block 1, and the first for the copies chosen
  // (of blocks 0 and 2).
  EXPECT_EQ(watching.texts,
            (std::vector<std::string>{MSG_NO_MEMORY, MSG_NO_MEMORY, records, copies, copies, chosen}));
}

// A merge whose lists go to scratch files (every one past 256 bytes, a few
// records to a page) gives what one in memory gives: the same report line
// for line, the same file, the same status.  The blocks are rebuilt from
// damaged copies in each pass, and a quarter of them decided against a
// lone good copy.
TEST_F(CheckerRun, ListsInScratchFilesChangeNothing) {
  constexpr std::size_t BLOCKS = 60;
  const Bytes file = test::random_bytes(BLOCKS * BLOCK_LEN, 11);
  const Bytes frames = test::framed(file);
  CheckOptions o;
  for (std::size_t c = 0; c < 3; ++c) {
    Bytes pass = frames;
    for (std::size_t k = 0; k < BLOCKS; ++k)
      if (k % 4 != 0 || c != 0) pass = flipped(pass, k, 8 * BLOCK_OFFSET + (200 + 37 * k + 900 * c) % 4000);
    o.captures.push_back(put("pass" + std::to_string(c), pass));
  }
  o.output = path("out");
  o.have_output = true;
  struct Run {
    int status;
    std::string report;
    Bytes output;
  };
  const auto run = [&](std::size_t resident) {
    const std::size_t before = RecordStore::resident_bytes();
    RecordStore::set_resident_bytes(resident);
    std::filesystem::remove(o.output);
    platform::Console console;
    testing::internal::CaptureStdout();
    Run r;
    {
      Checker checker(console, o, false);
      r.status = checker.run();
    }
    r.report = testing::internal::GetCapturedStdout();
    RecordStore::set_resident_bytes(before);
    r.output = get(o.output);
    return r;
  };
  const Run held = run(RecordStore::resident_bytes());
  EXPECT_EQ(held.status, CHECK_COMPLETE);
  EXPECT_EQ(held.output, file);
  EXPECT_NE(held.report.find("45 block(s) rebuilt from damaged copies"), std::string::npos);
  const Run spilled = run(256);
  EXPECT_EQ(spilled.status, held.status);
  EXPECT_EQ(spilled.report, held.report);
  EXPECT_EQ(spilled.output, held.output);
}

}  // namespace
}  // namespace braxel::check
