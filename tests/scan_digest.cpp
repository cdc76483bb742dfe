// Prints one line for each capture and scan setting: how many frames the
// scanner reported, how many good, the line coding it found and a digest of
// every field of every frame.  CTest compares the lines with those
// recorded in tests/data/scan_digests.txt (tests/scan_digest.cmake), so
// that a faster search or conversion that changes what is found shows.
//
//   scan_digest FILE...     each file a capture, under every setting
//   scan_digest --simulated simulated lines (support/test_channel.h), each in its
//                           own packing and coding and with the coding found
//
// Each capture is fed in pieces of 997 bytes, so that pieces end off
// the word grid too.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/frame_scanner.h"
#include "support/test_channel.h"
#include "frame/test_sinks.h"

namespace {

using namespace braxel;

struct Digest {
  std::uint64_t h = 14695981039346656037u;  // FNV-1a
  void add(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211u;
    }
  }
};

const char* coding_name(LineCoding c) {
  static const char* const NAMES[LineCoding::DECODERS] = {"plain", "g3ruh", "nrzi", "g3ruh_nrzi"};
  return NAMES[c.decoders()];
}

ScanOptions options(BitPacking packing, int coding, unsigned errors) {
  ScanOptions o;
  o.packing = packing;
  o.max_sync_errors = errors;
  o.find_coding = coding < 0;
  if (coding >= 0) o.coding = LineCoding::of_decoders(static_cast<unsigned>(coding));
  return o;
}

void report(const std::string& name, const std::vector<std::uint8_t>& bytes, const ScanOptions& o) {
  FrameScanner scanner(o);
  test::CollectingSink sink;
  constexpr std::size_t PIECE = 997;
  for (std::size_t at = 0; at < bytes.size(); at += PIECE)
    scanner.feed(bytes.data() + at, std::min(PIECE, bytes.size() - at), sink);
  scanner.finish(sink);
  LineCoding coding{};
  const bool known = scanner.coding(coding);
  Digest d;
  unsigned good = 0;
  for (const ScannedFrame& f : sink.frames) {
    good += f.good ? 1 : 0;
    d.add(static_cast<std::uint64_t>(f.block));
    d.add(f.bit_offset);
    d.add(static_cast<std::uint64_t>(f.coding.polarity) | static_cast<std::uint64_t>(f.coding.order) << 8 |
          std::uint64_t{f.sync_errors} << 16 | std::uint64_t{f.complete} << 24 | std::uint64_t{f.good} << 32 |
          std::uint64_t{f.coding.decoders()} << 40);
    d.add(f.crc_found | std::uint64_t{f.crc_computed} << 16 | std::uint64_t{f.fill_known} << 32 |
          std::uint64_t{f.fill_wrong} << 48);
    for (const std::uint8_t b : f.data) d.add(b);
  }
  static const char* const PACKING[] = {"msb", "lsb", "unpacked"};
  const char* given = o.find_coding ? "found" : coding_name(o.coding);
  std::printf("%s %s %s e%u: %zu frames, %u good, coding %s, %016llx\n", name.c_str(),
              PACKING[static_cast<int>(o.packing)], given, o.max_sync_errors, sink.frames.size(), good,
              known ? coding_name(coding) : "none", static_cast<unsigned long long>(d.h));
}

// Lines of every kind, each as the simulator sent it, read in its own
// packing with its coding given and with the coding found.
void simulated() {
  unsigned n = 0;
  for (unsigned seed = 1; seed <= 48; ++seed) {
    test::Channel ch;
    ch.seed = seed;
    ch.frames = 3 + seed % 4;
    ch.coding.descramble = seed % 2 == 0;
    ch.coding.nrzi = seed % 3 == 0;
    ch.coding.order = seed % 5 == 0 ? BitOrder::lsb_first : BitOrder::msb_first;
    ch.coding.polarity = seed % 7 < 2 ? Polarity::inverted : Polarity::normal;
    ch.packing = static_cast<BitPacking>(seed % 3);
    ch.lead_bits = seed * 37 % 3000;
    ch.tail_bits = seed * 53 % 2000;
    if (seed % 4 == 1) ch.ber = seed % 8 == 1 ? 1e-3 : 1e-4;
    if (seed % 6 == 5) ch.damaged.push_back(1);
    if (seed % 9 == 4) ch.drowned.push_back(0);
    if (seed % 5 == 3) ch.slips.push_back({1, static_cast<int>(seed % 21) - 10});
    if (seed % 11 == 7) ch.bursts = 2;
    ch.cut_head = seed % 10 == 6 ? seed * 97 : 0;
    ch.cut_tail = seed % 13 == 8 ? seed * 71 : 0;
    if (seed % 17 == 9) ch.fill = 0x7E;
    const test::Capture cap = test::simulate(ch);
    const std::string name = "simulated" + std::to_string(++n);
    const auto coding = static_cast<int>(ch.coding.decoders());
    for (const unsigned e : {3u, 8u}) {
      report(name, cap.bytes, options(ch.packing, coding, e));
      report(name, cap.bytes, options(ch.packing, -1, e));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--simulated") == 0) {
    simulated();
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string name = argv[i];
    name = name.substr(name.find_last_of("/\\") + 1);
    for (const BitPacking packing : {BitPacking::msb_first, BitPacking::lsb_first, BitPacking::unpacked})
      for (int coding = -1; coding < 4; ++coding)
        for (const unsigned e : {0u, 3u, 8u}) report(name, bytes, options(packing, coding, e));
  }
  return 0;
}
