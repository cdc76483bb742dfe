#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "test_support.h"

namespace braxel::platform {
namespace {

// Reads `input` to its end through scattered reads into spans of uneven
// sizes (one of them empty), and returns the bytes in the order given.
std::vector<std::uint8_t> read_all_scattered(InputFile& input) {
  std::vector<std::uint8_t> all;
  for (int calls = 0; calls < 1000; ++calls) {
    std::vector<std::uint8_t> a(7), b(500), c(1200);
    const ByteSource::Span spans[] = {{a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}, {c.data(), c.size()}};
    const std::ptrdiff_t n = input.read_scattered(spans, std::size(spans));
    EXPECT_GE(n, 0);
    if (n <= 0) break;
    std::vector<std::uint8_t> joined(a);
    joined.insert(joined.end(), b.begin(), b.end());
    joined.insert(joined.end(), c.begin(), c.end());
    all.insert(all.end(), joined.begin(), joined.begin() + n);
  }
  return all;
}

TEST(PosixInput, ScatteredReadsOfFileAndPipeKeepOrderAndEnd) {
  const auto data = test::random_bytes(3000, 17);

  char name[] = "/tmp/braxel-input-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  {
    const auto file = open_input(name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->length(), data.size());
    EXPECT_EQ(read_all_scattered(*file), data);
  }
  unlink(name);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(p[1]);
  {
    const auto piped = open_input("/proc/self/fd/" + std::to_string(p[0]));
    ASSERT_NE(piped, nullptr);
    EXPECT_EQ(piped->length(), LENGTH_UNKNOWN);
    EXPECT_EQ(read_all_scattered(*piped), data);
  }
  close(p[0]);
}

// The length the writer is given decides how much of the input is framed:
// a size the file system cannot vouch for must not be taken as the length.
TEST(PosixInput, LengthOnlyWhereTheSizeIsTheContent) {
  char empty[] = "/tmp/braxel-input-XXXXXX";
  char abc[] = "/tmp/braxel-input-XXXXXX";
  const int empty_fd = mkstemp(empty);
  const int abc_fd = mkstemp(abc);
  ASSERT_GE(empty_fd, 0);
  ASSERT_GE(abc_fd, 0);
  ASSERT_EQ(write(abc_fd, "abc", 3), 3);
  close(empty_fd);
  close(abc_fd);
  struct Case {
    std::string name;
    std::uint64_t length;
  };
  std::vector<Case> cases = {{empty, LENGTH_UNKNOWN}, {abc, 3}, {"/proc/version", LENGTH_UNKNOWN}};
  if (access("/sys/kernel/uevent_seqnum", R_OK) == 0) cases.push_back({"/sys/kernel/uevent_seqnum", LENGTH_UNKNOWN});
  for (const auto& c : cases) {
    const auto input = open_input(c.name);
    ASSERT_NE(input, nullptr) << c.name;
    EXPECT_EQ(input->length(), c.length) << c.name;
  }
  unlink(empty);
  unlink(abc);
}

// ---- how send.dat is written, decided from facts written down here

using posix::Answer;
using posix::Facts;
using posix::Kind;
using posix::Plan;
using posix::Reason;

// A file of this user's, in a directory of this user's that took a new
// file: nothing stands in the way of a replacement.
Facts replaceable() {
  Facts f;
  f.kind = Kind::regular;
  f.located = true;
  f.writable = true;
  f.me = 1000;
  f.directory_owner = 1000;
  f.file = {1000, 1000};
  f.in_file_group = true;
  f.takes_new_file = Answer::yes;
  f.fresh = {1000, 1000};
  return f;
}

Facts nothing_yet() {
  Facts f;
  f.kind = Kind::nothing;
  f.located = true;
  return f;
}

// Another user's file, someone else's sticky directory: what decides is
// whether this process may rename over it.
Facts sticky_other() {
  Facts f = replaceable();
  f.sticky = true;
  f.file = {2000, 2000};
  f.directory_owner = 0;
  f.fresh = {2000, 2000};  // as though the owner could be kept
  return f;
}

// Root (or a process with its capabilities) replacing a user's file: the
// new file is root's until it is given away.
Facts roots_new_file() {
  Facts f = replaceable();
  f.me = 0;
  f.fresh = {0, 0};
  f.in_file_group = false;
  f.cap_chown = Answer::yes;
  f.cap_fowner = Answer::yes;
  return f;
}

const char* plan_name(Plan p) {
  static const char* const NAMES[] = {"create", "create_unnamed", "replace", "in_place", "stream", "refuse"};
  return NAMES[static_cast<int>(p)];
}

const char* reason_name(Reason r) {
  static const char* const NAMES[] = {"nothing_there",  "append_only_directory", "not_reachable",
                                      "no_directory",   "not_a_file",            "not_writable",
                                      "console_is_it",  "unsure",                "mount_point",
                                      "sticky_directory", "directory_refuses",   "owner_not_kept",
                                      "written_through", "replaceable"};
  return NAMES[static_cast<int>(r)];
}

TEST(PosixPlan, EachRuleFromItsFacts) {
  struct Case {
    const char* what;
    std::function<Facts()> facts;
    Plan plan;
    Reason reason;
  };
  const auto with = [](Facts (*base)(), std::function<void(Facts&)> change) {
    return [=] {
      Facts f = base();
      change(f);
      return f;
    };
  };
  const Case cases[] = {
      {"nothing there yet", nothing_yet, Plan::create, Reason::nothing_there},
      // A temporary name there could never be removed, nor renamed.
      {"nothing yet, append-only directory", with(nothing_yet, [](Facts& f) { f.append_only = Answer::yes; }),
       Plan::create_unnamed, Reason::append_only_directory},
      {"nothing yet, whether append-only unknown",
       with(nothing_yet, [](Facts& f) { f.append_only = Answer::unknown; }), Plan::refuse, Reason::unsure},
      {"nothing yet, no directory to put it in", with(nothing_yet, [](Facts& f) { f.located = false; }),
       Plan::refuse, Reason::no_directory},
      {"a loop of links or a protected link", [] { Facts f; f.kind = Kind::unreachable; return f; },
       Plan::refuse, Reason::not_reachable},
      {"a FIFO or device this user may write",
       [] { Facts f; f.kind = Kind::stream; f.writable = true; return f; }, Plan::stream,
       Reason::written_through},
      {"a FIFO the console goes into",
       [] { Facts f; f.kind = Kind::stream; f.writable = true; f.console = true; return f; }, Plan::refuse,
       Reason::console_is_it},
      {"a FIFO the kernel keeps from this user (protected_fifos)",
       [] { Facts f; f.kind = Kind::stream; return f; }, Plan::refuse, Reason::not_writable},
      {"a directory or block device", [] { Facts f; f.kind = Kind::other; f.writable = true; return f; },
       Plan::refuse, Reason::not_a_file},

      {"this user's file in this user's directory", replaceable, Plan::replace, Reason::replaceable},
      {"a file this user may not write", with(replaceable, [](Facts& f) { f.writable = false; }), Plan::refuse,
       Reason::not_writable},
      {"the console goes into it", with(replaceable, [](Facts& f) { f.console = true; }), Plan::refuse,
       Reason::console_is_it},
      // Refused outright before any reason to write over in place is heard.
      {"the console goes into a mount point",
       with(replaceable, [](Facts& f) { f.console = true; f.mount_point = Answer::yes; }), Plan::refuse,
       Reason::console_is_it},
      {"its directory not found", with(replaceable, [](Facts& f) { f.located = false; }), Plan::refuse,
       Reason::no_directory},

      {"a mount point of its own", with(replaceable, [](Facts& f) { f.mount_point = Answer::yes; }),
       Plan::in_place, Reason::mount_point},
      {"whether a mount point unknown", with(replaceable, [](Facts& f) { f.mount_point = Answer::unknown; }),
       Plan::refuse, Reason::unsure},
      // The rule that applies first decides, whatever a later one would not know.
      {"a mount point, whether the directory takes a file unknown",
       with(replaceable, [](Facts& f) { f.mount_point = Answer::yes; f.takes_new_file = Answer::unknown; }),
       Plan::in_place, Reason::mount_point},
      {"an append-only directory", with(replaceable, [](Facts& f) { f.append_only = Answer::yes; }),
       Plan::in_place, Reason::append_only_directory},
      {"whether append-only unknown", with(replaceable, [](Facts& f) { f.append_only = Answer::unknown; }),
       Plan::refuse, Reason::unsure},

      {"sticky directory, another's file, no CAP_FOWNER", sticky_other, Plan::in_place,
       Reason::sticky_directory},
      {"sticky directory, another's file, CAP_FOWNER",
       with(sticky_other, [](Facts& f) { f.cap_fowner = Answer::yes; }), Plan::replace, Reason::replaceable},
      {"sticky directory, another's file, capabilities unknown",
       with(sticky_other, [](Facts& f) { f.cap_fowner = Answer::unknown; }), Plan::refuse, Reason::unsure},
      {"sticky directory of this user's", with(sticky_other, [](Facts& f) { f.directory_owner = f.me; }),
       Plan::replace, Reason::replaceable},
      {"sticky directory, this user's file", with(replaceable, [](Facts& f) { f.sticky = true; }),
       Plan::replace, Reason::replaceable},

      {"the directory takes no new file", with(replaceable, [](Facts& f) { f.takes_new_file = Answer::no; }),
       Plan::in_place, Reason::directory_refuses},
      // A full disk, no inode left: nothing is gained by writing over.
      {"a new file failed otherwise", with(replaceable, [](Facts& f) { f.takes_new_file = Answer::unknown; }),
       Plan::refuse, Reason::unsure},

      {"root replaces a user's file", roots_new_file, Plan::replace, Reason::replaceable},
      // Given away first, the file then takes its mode only with CAP_FOWNER:
      // its setuid and setgid bits would be lost otherwise.
      {"CAP_CHOWN without CAP_FOWNER", with(roots_new_file, [](Facts& f) { f.cap_fowner = Answer::no; }),
       Plan::in_place, Reason::owner_not_kept},
      {"CAP_CHOWN unknown", with(roots_new_file, [](Facts& f) { f.cap_chown = Answer::unknown; }),
       Plan::refuse, Reason::unsure},
      {"a member of a shared group on another member's file",
       with(replaceable, [](Facts& f) { f.me = 1001; f.fresh = {1001, 1000}; }), Plan::in_place,
       Reason::owner_not_kept},
      {"this user's file, a group this user is in",
       with(replaceable, [](Facts& f) { f.fresh = {1000, 1001}; }), Plan::replace, Reason::replaceable},
      {"this user's file, a group this user is not in",
       with(replaceable, [](Facts& f) { f.fresh = {1000, 1001}; f.in_file_group = false; }), Plan::in_place,
       Reason::owner_not_kept},
      // FAT and exFAT through FUSE give every file the mounting user's ids.
      {"a file system that gives every file one owner",
       with(replaceable, [](Facts& f) { f.me = 65534; f.file = f.fresh = {0, 0}; f.in_file_group = false; }),
       Plan::replace, Reason::replaceable},
  };
  for (const Case& c : cases) {
    const posix::Decision d = posix::decide(c.facts());
    EXPECT_EQ(plan_name(d.plan), std::string(plan_name(c.plan))) << c.what;
    EXPECT_EQ(reason_name(d.reason), std::string(reason_name(c.reason))) << c.what;
  }
}

// The temporary file of an output is hidden and named after it, within the
// length a file name may have, and never the same twice in a run.
TEST(PosixPlan, TemporaryNamesAfterTheOutput) {
  const std::string longest(NAME_MAX, 'x');
  // "." and as much of the name as leaves room for "." and eight characters.
  const std::string shortened = std::string(1, '.').append(NAME_MAX - 10, 'x').append(1, '.');
  struct Case {
    std::string base;
    std::string starts;
  };
  const Case cases[] = {
      {"send.dat", ".send.dat."},
      {"rebuilt.pdf", ".rebuilt.pdf."},
      {longest, shortened},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    for (int i = 0; i < 100; ++i) {
      const std::string name = posix::temporary_name(c.base);
      ASSERT_EQ(name.size(), c.starts.size() + 8) << c.base;
      EXPECT_LE(name.size(), static_cast<std::size_t>(NAME_MAX));
      EXPECT_EQ(name.substr(0, c.starts.size()), c.starts);
      EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", c.starts.size()),
                std::string::npos)
          << name;
      EXPECT_TRUE(seen.insert(name).second) << name;
    }
  }
}

}  // namespace
}  // namespace braxel::platform
