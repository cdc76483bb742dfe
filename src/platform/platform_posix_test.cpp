#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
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

}  // namespace
}  // namespace braxel::platform
