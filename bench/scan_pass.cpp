// The receiving side's whole run without a driver around it: reads a
// capture file in 128 KiB pieces, scans it and prints how many frames it
// found and how many were good.  What a check of the capture cannot be much
// faster than; bench/scan_run.sh times it against braxel.
//
//   braxel_scan_pass [--descramble] [--lsb-first] [--unpacked] [--nrzi] [--find-coding] CAPTURE
//   braxel_scan_pass --scramble BITS INPUT OUTPUT
//
// The second form writes the line a G3RUH modem makes of INPUT's bits,
// BITS bits late (out[n] = in[n] ^ out[n-12] ^ out[n-17], twelve bits a
// step, since no tap is nearer than that).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/frame_scanner.h"
#include "frame/test_sinks.h"

namespace {

using namespace braxel;

using Count = test::CountingSink;

int scramble(unsigned late, const char* in_name, const char* out_name) {
  std::FILE* in = std::fopen(in_name, "rb");
  std::FILE* out = std::fopen(out_name, "wb");
  if (in == nullptr || out == nullptr) return 20;
  std::vector<std::uint8_t> buf(1 << 17), obuf;
  std::uint64_t hist = 0x1ACE5, pending = 0;  // hist: out bits, the latest in bit 0
  unsigned pending_bits = 0;
  std::uint64_t obits = 0;
  unsigned on = 0;
  auto emit = [&](std::uint64_t bits, unsigned n) {
    obits = (obits << n) | bits;
    on += n;
    while (on >= 8) {
      obuf.push_back(static_cast<std::uint8_t>(obits >> (on - 8)));
      on -= 8;
    }
  };
  emit(0, late);
  for (std::size_t got; (got = std::fread(buf.data(), 1, buf.size(), in)) > 0;) {
    for (std::size_t i = 0; i < got; ++i) {
      pending = (pending << 8) | buf[i];
      pending_bits += 8;
      while (pending_bits >= 12) {
        const std::uint64_t x = (pending >> (pending_bits - 12)) & 0xFFF;
        pending_bits -= 12;
        const std::uint64_t o = (x ^ hist ^ (hist >> 5)) & 0xFFF;
        hist = (hist << 12) | o;
        emit(o, 12);
      }
    }
    std::fwrite(obuf.data(), 1, obuf.size(), out);
    obuf.clear();
  }
  std::fclose(in);
  return std::fclose(out) == 0 ? 0 : 40;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--scramble") == 0)
    return scramble(static_cast<unsigned>(std::atoi(argv[2])), argv[3], argv[4]);
  ScanOptions options;
  const char* name = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--descramble") == 0) options.coding.descramble = true;
    else if (std::strcmp(argv[i], "--lsb-first") == 0) options.packing = BitPacking::lsb_first;
    else if (std::strcmp(argv[i], "--unpacked") == 0) options.packing = BitPacking::unpacked;
    else if (std::strcmp(argv[i], "--nrzi") == 0) options.coding.nrzi = true;
    else if (std::strcmp(argv[i], "--find-coding") == 0) options.find_coding = true;
    else name = argv[i];
  }
  if (name == nullptr) return 35;
  std::FILE* in = std::fopen(name, "rb");
  if (in == nullptr) return 20;
  std::vector<std::uint8_t> buf(1 << 17);
  FrameScanner scanner(options);
  Count sink;
  for (std::size_t got; (got = std::fread(buf.data(), 1, buf.size(), in)) > 0;) scanner.feed(buf.data(), got, sink);
  scanner.finish(sink);
  std::fclose(in);
  std::printf("%llu frames, %llu good\n", sink.frames, sink.good);
  return 0;
}
