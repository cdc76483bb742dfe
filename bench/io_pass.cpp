// The fast yardstick: everything a run of braxel must do except the
// checksums.  Reads the input in large chunks, writes the same bytes in
// frame layout (1.5 times as many, CRC bytes left zero) to send.dat in the
// current directory, and one fixed-width line per frame to standard output,
// fully buffered.  A run of braxel cannot be much faster than this.
//
//   braxel_io_pass [--scatter] INPUT [BLOCKS_PER_CHUNK]
//
// By default each chunk is read into a buffer and copied into the frames;
// with --scatter one readv() puts each block straight into its frame, as
// braxel does.

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/frame_writer.h"

namespace {

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace braxel;
  const bool scatter = argc > 1 && std::strcmp(argv[1], "--scatter") == 0;
  if (scatter) {
    --argc;
    ++argv;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: braxel_io_pass [--scatter] INPUT [BLOCKS_PER_CHUNK]\n");
    return 2;
  }
  const std::size_t blocks = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 256;
  if (blocks == 0 || blocks > IOV_MAX) return 2;
  const int in = open(argv[1], O_RDONLY);
  if (in < 0) return 20;
  const int out = open("send.dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return 40;

  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

  std::vector<std::uint8_t> chunk(blocks * BLOCK_LEN);
  std::vector<std::uint8_t> frames(blocks * FRAME_LEN, 0);
  for (std::size_t f = 0; f < blocks; ++f) {
    std::uint8_t* frame = frames.data() + f * FRAME_LEN;
    std::memset(frame, FRAME_FILL, PREAMBLE_LEN);
    std::memcpy(frame + SYNC_OFFSET, FRAME_SYNC.data(), FRAME_SYNC.size());
    std::memset(frame + POSTAMBLE_OFFSET, FRAME_FILL, POSTAMBLE_LEN);
  }
  std::vector<char> lines(blocks * 9);
  for (std::size_t f = 0; f < blocks; ++f) std::memcpy(lines.data() + f * 9, "CRC=0000\n", 9);

  bool any = false;
  for (;;) {
    std::size_t got = 0;
    if (scatter) {
      std::vector<iovec> iov(blocks);
      for (std::size_t f = 0; f < blocks; ++f) iov[f] = {frames.data() + f * FRAME_LEN + BLOCK_OFFSET, BLOCK_LEN};
      std::size_t next = 0;
      while (next < blocks) {
        const ssize_t r = ::readv(in, iov.data() + next, static_cast<int>(blocks - next));
        if (r < 0) return 42;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
        auto left = static_cast<std::size_t>(r);
        while (left > 0 && left >= iov[next].iov_len) left -= iov[next++].iov_len;
        if (left > 0) {
          iov[next].iov_base = static_cast<std::uint8_t*>(iov[next].iov_base) + left;
          iov[next].iov_len -= left;
        }
      }
    } else {
      while (got < chunk.size()) {
        const ssize_t r = ::read(in, chunk.data() + got, chunk.size() - got);
        if (r < 0) return 42;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
      }
    }
    if (got == 0 && any) break;
    const std::size_t n = got == 0 ? 1 : (got + BLOCK_LEN - 1) / BLOCK_LEN;
    for (std::size_t f = 0; f < n; ++f) {
      std::uint8_t* block = frames.data() + f * FRAME_LEN + BLOCK_OFFSET;
      const std::size_t start = f * BLOCK_LEN;
      const std::size_t take = got > start ? std::min(BLOCK_LEN, got - start) : 0;
      if (!scatter) std::memcpy(block, chunk.data() + start, take);
      if (take < BLOCK_LEN) std::memset(block + take, 0, BLOCK_LEN - take);
    }
    if (!write_all(out, frames.data(), n * FRAME_LEN)) return 41;
    if (std::fwrite(lines.data(), 9, n, stdout) != n) return 44;
    any = true;
    if (got < blocks * BLOCK_LEN) break;
  }
  close(in);
  if (close(out) != 0) return 255;
  return std::fflush(stdout) == 0 ? 0 : 44;
}
