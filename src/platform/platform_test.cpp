// The platform unit's contract, checked on the real file system of whichever
// platform the tests were built for.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace braxel::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

fs::path from_utf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// A fresh directory per test, removed afterwards.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("braxel-platform-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir_, ec);
  }

  fs::path path(const std::string& name) const { return dir_ / from_utf8(name); }

  void put(const fs::path& p, const Bytes& bytes) const {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }

  static Bytes get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  static Bytes read_all(InputFile& in) {
    Bytes all;
    std::uint8_t buf[1000];
    for (;;) {
      const std::ptrdiff_t n = in.read(buf, sizeof buf);
      EXPECT_GE(n, 0);
      if (n <= 0) return all;
      all.insert(all.end(), buf, buf + n);
    }
  }

  fs::path dir_;
};

// A scratch file made in the test's directory (TMPDIR; TMP on Windows)
// gives back what was written at each offset, refuses a read past its end,
// and leaves no name behind: on POSIX none from the start, on Windows none
// once it is closed.
TEST_F(PlatformTest, ScratchFileReadsBackAndLeavesNothing) {
  // Set, or unset where it was (an empty value on Windows unsets it).
#ifdef _WIN32
  const char* variable = "TMP";
  const auto set = [](const char* name, const char* value) { _putenv_s(name, value != nullptr ? value : ""); };
#else
  const char* variable = "TMPDIR";
  const auto set = [](const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
#endif
  const char* was = std::getenv(variable);
  const std::string before = was != nullptr ? was : "";
  set(variable, utf8(dir_).c_str());
  {
    auto scratch = create_scratch();
    ASSERT_NE(scratch, nullptr);
    const Bytes far = {1, 2, 3, 0x1A, '\r', '\n'}, near = {9, 8};
    ASSERT_TRUE(scratch->write_at(std::uint64_t{5} << 20, far.data(), far.size()));
    ASSERT_TRUE(scratch->write_at(7, near.data(), near.size()));
    Bytes got(far.size());
    ASSERT_TRUE(scratch->read_at(std::uint64_t{5} << 20, got.data(), got.size()));
    EXPECT_EQ(got, far);
    got.assign(near.size(), 0);
    ASSERT_TRUE(scratch->read_at(7, got.data(), got.size()));
    EXPECT_EQ(got, near);
    // The gap reads as zeros; past the end nothing reads.
    got.assign(4, 0xFF);
    ASSERT_TRUE(scratch->read_at(1000, got.data(), got.size()));
    EXPECT_EQ(got, Bytes(4, 0));
    EXPECT_FALSE(scratch->read_at((std::uint64_t{5} << 20) + 4, got.data(), got.size()));
#ifndef _WIN32
    EXPECT_TRUE(entries().empty());
#endif
  }
  set(variable, was != nullptr ? before.c_str() : nullptr);
  EXPECT_TRUE(entries().empty());
}

// Line ends and the DOS end-of-file byte must come through as they are.
const Bytes AWKWARD = {'a', '\r', '\n', 'b', '\n', '\r', 0x1A, 'c', 0x00, 0xFF, 0x1A, '\n'};

TEST_F(PlatformTest, InputPassesEveryByteAndTellsItsLength) {
  Bytes content = AWKWARD;
  for (int i = 0; i < 70000; ++i) content.push_back(static_cast<std::uint8_t>(i * 7));
  put(path("in.bin"), content);
  auto in = open_input(utf8(path("in.bin")));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->length(), content.size());
  EXPECT_EQ(read_all(*in), content);
}

TEST_F(PlatformTest, InputWithNonAsciiNameOpens) {
  const std::string name = "Donn\xC3\xA9" "es \xC3\xA9t\xC3\xA9.bin";  // "Données été.bin"
  put(path(name), AWKWARD);
  auto in = open_input(utf8(path(name)));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(read_all(*in), AWKWARD);
}

TEST_F(PlatformTest, InputLengthBeyondFourGigabytes) {
  const std::uint64_t length = (std::uint64_t{1} << 32) + 513;
  put(path("big.bin"), {});
  std::error_code ec;
  fs::resize_file(path("big.bin"), length, ec);
  if (ec) GTEST_SKIP() << "no sparse file of that size here: " << ec.message();
  auto in = open_input(utf8(path("big.bin")));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->length(), length);
}

TEST_F(PlatformTest, MissingFileOrDirectoryDoesNotOpen) {
  fs::create_directory(path("sub"));
  for (const std::string& name : {utf8(path("missing.bin")), utf8(path("sub")), utf8(dir_)}) {
    EXPECT_EQ(open_input(name), nullptr) << name;
  }
}

// Every output ends committed or abandoned, over an old file or none: the
// old file stays untouched until the commit, a commit leaves exactly the new
// content, and an abandoned output leaves the directory as it was.
TEST_F(PlatformTest, CommitOrAbandonWithOrWithoutOldFile) {
  struct Case {
    const char* what;
    bool old_present;
    bool commit;
  };
  const Case cases[] = {
      {"commit over an old file", true, true},
      {"commit with no old file", false, true},
      {"abandon over an old file", true, false},
      {"abandon with no old file", false, false},
  };
  const Bytes old(5000, 'o');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = path("send.dat");
    fs::remove(target);
    if (c.old_present) put(target, old);
    auto out = create_output(utf8(target));
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->write(AWKWARD.data(), AWKWARD.size()));
    if (c.old_present) {
      EXPECT_EQ(get(target), old) << "the old file must stay until the commit";
    }
    if (c.commit) {
      ASSERT_EQ(out->commit(), CommitStatus::ok);
    }
    out.reset();
    const bool present = c.commit || c.old_present;
    EXPECT_EQ(entries(), present ? std::vector<std::string>{"send.dat"} : std::vector<std::string>{});
    if (present) {
      EXPECT_EQ(get(target), c.commit ? AWKWARD : old);
    }
  }
}

// A run that cannot go on (memory gone) ends at once with the status given,
// and the file it was writing goes with it, as after an interrupt.
TEST_F(PlatformTest, AbandonedRunKeepsTheOldFileAndLeavesNothingElse) {
  const fs::path target = path("send.dat");
  const Bytes old(5000, 'o');
  put(target, old);
  EXPECT_EXIT(
      {
        auto out = create_output(utf8(target));
        if (out == nullptr || !out->write(AWKWARD.data(), AWKWARD.size())) std::exit(1);
        abandon_run(46);
      },
      ::testing::ExitedWithCode(46), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"send.dat"});
  EXPECT_EQ(get(target), old);
}

// The input may be the very file being replaced: it still reads the content
// it had when opened while the new one is written.  It is closed before the
// commit, as the driver does: Windows cannot replace a file that is open.
TEST_F(PlatformTest, OutputCanReplaceItsOwnInput) {
  const fs::path target = path("send.dat");
  put(target, AWKWARD);
  auto in = open_input(utf8(target));
  ASSERT_NE(in, nullptr);
  auto out = create_output(utf8(target));
  ASSERT_NE(out, nullptr);
  const Bytes old = read_all(*in);
  EXPECT_EQ(old, AWKWARD);
  const Bytes fresh(768, 'n');
  ASSERT_TRUE(out->write(fresh.data(), fresh.size()));
  in.reset();
  ASSERT_EQ(out->commit(), CommitStatus::ok);
  out.reset();
  EXPECT_EQ(get(target), fresh);
  EXPECT_EQ(entries(), std::vector<std::string>{"send.dat"});
}

TEST_F(PlatformTest, DirectoryInTheWayIsNotReplaced) {
  fs::create_directory(path("send.dat"));
  EXPECT_EQ(create_output(utf8(path("send.dat"))), nullptr);
  EXPECT_TRUE(fs::is_directory(path("send.dat")));
  EXPECT_EQ(entries(), std::vector<std::string>{"send.dat"});
}

TEST_F(PlatformTest, ReadOnlyFileIsNotReplaced) {
#ifndef _WIN32
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
#endif
  const fs::path target = path("send.dat");
  put(target, Bytes(3, 'o'));
  fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(create_output(utf8(target)), nullptr);
  EXPECT_EQ(get(target), Bytes(3, 'o'));
  EXPECT_EQ(entries(), std::vector<std::string>{"send.dat"});
}

}  // namespace
}  // namespace braxel::platform
