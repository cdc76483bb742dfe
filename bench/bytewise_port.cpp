// The slow yardstick: the frame writer done the straightforward way, one
// getc/putc per byte, the bitwise CRC step per data byte and one printf per
// frame.  Writes send.dat in the current directory like braxel; no error
// handling beyond the open.

#include <cstdint>
#include <cstdio>

#include "frame/block_crc.h"
#include "frame/frame_writer.h"

int main(int argc, char** argv) {
  using namespace braxel;
  if (argc != 2) {
    std::fprintf(stderr, "usage: braxel_bytewise INPUT\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 20;
  std::FILE* out = std::fopen("send.dat", "wb");
  if (out == nullptr) return 40;
  std::fseek(in, 0, SEEK_END);
  const auto length = static_cast<std::uint64_t>(std::ftell(in));
  std::fseek(in, 0, SEEK_SET);

  std::uint64_t position = 0;
  do {
    std::uint16_t reg = CRC_INIT;
    for (std::size_t i = 0; i < PREAMBLE_LEN; ++i) std::putc(FRAME_FILL, out);
    for (const std::uint8_t b : FRAME_SYNC) std::putc(b, out);
    for (std::size_t i = 0; i < BLOCK_LEN; ++i) {
      int byte = 0;
      if (position < length) byte = std::getc(in);
      reg = block_crc_step(reg, static_cast<unsigned>(byte));
      std::putc(byte, out);
      ++position;
    }
    std::putc(reg >> 8, out);
    std::putc(reg & 0xFF, out);
    std::printf("CRC=%X\n", reg);
    for (std::size_t i = 0; i < POSTAMBLE_LEN; ++i) std::putc(FRAME_FILL, out);
  } while (position < length);
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 255;
}
