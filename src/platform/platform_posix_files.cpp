// POSIX side of the platform unit: the input opened for reading, and the
// questions asked about names (whether two are one file, whether anything
// is there, whether the console goes into one).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>

#include "platform/platform.h"
#include "platform/platform_posix_shared.h"

namespace braxel::platform {
namespace {

using posix::Fd;
using posix::reads_end;
using posix::same_file;

// The file systems whose files report a size that is not their content's.
constexpr long PROC_SUPER_MAGIC = 0x9fa0;
constexpr long SYSFS_MAGIC = 0x62656572;

class FileInput final : public InputFile {
 public:
  FileInput(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  ~FileInput() override { close(fd_); }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  // An interrupt that stops the reading ends the input, before a read or
  // during one.  One that comes between the test and the read leaves that
  // read to wait for the next data or the writer's end, as it would have.
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    for (;;) {
      if (reads_end()) return 0;
      const ssize_t r = ::read(fd_, buf, n);
      if (r >= 0 || errno != EINTR) return r;
    }
  }
  std::uint64_t length() const override { return length_; }

  // One readv() for a whole round of frames: the kernel copies each block
  // straight into its frame.
  std::ptrdiff_t read_scattered(const Span* spans, std::size_t count) override {
    iovec iov[IOV_MAX < 1024 ? IOV_MAX : 1024];
    const std::size_t n = std::min(count, std::size(iov));
    for (std::size_t i = 0; i < n; ++i) iov[i] = {spans[i].data, spans[i].size};
    for (;;) {
      if (reads_end()) return 0;
      const ssize_t r = ::readv(fd_, iov, static_cast<int>(n));
      if (r >= 0 || errno != EINTR) return r;
    }
  }

 private:
  int fd_;
  std::uint64_t length_;
};

// `name` leads to standard input where that is a socket (what ssh gives a
// remote command), which cannot be opened by name (ENXIO): its descriptor.
int standard_input_socket(const std::string& name) {
  Fd path(open(name.c_str(), O_PATH | O_CLOEXEC));
  struct stat st, in;
  if (!path || fstat(path.get(), &st) != 0 || !S_ISSOCK(st.st_mode) || fstat(STDIN_FILENO, &in) != 0 ||
      !same_file(st, in))
    return -1;
  return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

std::unique_ptr<InputFile> open_input(const std::string& name) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENXIO) fd = standard_input_socket(name);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  std::uint64_t length = LENGTH_UNKNOWN;
  if (S_ISREG(st.st_mode)) {
    // proc and sysfs report sizes (0, 4096) that are not their files'
    // content, and other virtual files report 0: those are read to their
    // end.  An empty file read to its end still gives its one empty frame.
    struct statfs fs;
    const bool virtual_fs = fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
    if (!virtual_fs && st.st_size > 0) length = static_cast<std::uint64_t>(st.st_size);
    // One forward pass: let the kernel read well ahead.  Only a hint.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return std::make_unique<FileInput>(fd, length);
}

std::unique_ptr<InputFile> open_standard_input() {
  const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  // The descriptor claimed for a closed standard input (an epoll one) has
  // no file type: no input there.
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (st.st_mode & S_IFMT) == 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<FileInput>(fd, LENGTH_UNKNOWN);
}

bool name_exists(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

bool console_writes_to(const std::string& name) {
  struct stat out, st;
  return fstat(STDOUT_FILENO, &out) == 0 && (S_ISREG(out.st_mode) || S_ISFIFO(out.st_mode)) &&
         stat(name.c_str(), &st) == 0 && same_file(out, st);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat x, y;
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && same_file(x, y);
}

}  // namespace braxel::platform
