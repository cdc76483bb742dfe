// What captures made to be hard cost the frame scanner per MiB, beside a
// clean send.dat: the sync word back to back, near-sync words every 24 bits,
// fill and sync word over and over, frames at a high line error rate; and
// what finding the line coding costs.  Each
// capture is scanned whole in 128 KiB pieces, as braxchk reads; the best of
// RUNS rounds is printed with its ratio to the clean capture's time per
// MiB.  A benchmark, not a test: nothing here passes or fails.
//
//   braxel_scan_hostile [MIB [RUNS [MAX_SYNC_ERRORS]]]     (default 32 5 3)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "frame/frame_scanner.h"
#include "support/test_channel.h"
#include "frame/test_sinks.h"
#include "test_support.h"

namespace {

using namespace braxel;

using Count = test::CountingSink;

// A bit stream written word by word into bytes, most significant bit first.
class Bits {
 public:
  explicit Bits(std::size_t bytes) : out_(bytes) {}
  void put(std::uint32_t v, unsigned n, std::size_t at) {
    for (unsigned k = 0; k < n && at + k < 8 * out_.size(); ++k) {
      const std::size_t b = at + k;
      const auto bit = static_cast<std::uint8_t>(0x80u >> (b % 8));
      if ((v >> (n - 1 - k)) & 1u)
        out_[b / 8] = static_cast<std::uint8_t>(out_[b / 8] | bit);
      else
        out_[b / 8] = static_cast<std::uint8_t>(out_[b / 8] & ~bit);
    }
  }
  std::vector<std::uint8_t>& bytes() { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

std::vector<std::uint8_t> send_dat(std::size_t bytes, double ber, bool scramble = false) {
  test::Channel ch;
  ch.frames = bytes / FRAME_LEN;
  ch.ber = ber;
  ch.coding.descramble = scramble;
  ch.seed = 3;
  return test::simulate(ch).bytes;
}

std::vector<std::uint8_t> random_capture(std::size_t bytes) { return test::random_bytes(bytes, 5); }

// Sync words, each with `errors` bits flipped at random, every `step` bits
// (a later one over an earlier one's end).
std::vector<std::uint8_t> syncs_every(std::size_t bytes, unsigned step, unsigned errors) {
  std::mt19937 rng(7);
  Bits bits(bytes);
  for (std::size_t at = 0; at < 8 * bytes; at += step) {
    std::uint32_t v = SYNC_WORD_MSB;
    for (unsigned e = 0; e < errors; ++e) v ^= 1u << (rng() % 32);
    bits.put(v, 32, at);
  }
  return bits.bytes();
}

// Eight fill bytes and a sync word, over and over.
std::vector<std::uint8_t> fill_and_sync(std::size_t bytes) {
  std::vector<std::uint8_t> out;
  while (out.size() < bytes) {
    out.insert(out.end(), 8, FRAME_FILL);
    out.insert(out.end(), FRAME_SYNC.begin(), FRAME_SYNC.end());
  }
  out.resize(bytes);
  return out;
}

// A sync word a spacing apart amid random bits: every one waits for its
// partner and is decoded.
std::vector<std::uint8_t> lone_syncs(std::size_t bytes) {
  auto out = test::random_bytes(bytes, 9);
  for (std::size_t at = 0; at + FRAME_LEN <= bytes; at += FRAME_LEN)
    std::copy(FRAME_SYNC.begin(), FRAME_SYNC.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

double scan_seconds(const std::vector<std::uint8_t>& bytes, const ScanOptions& o, unsigned runs, Count& last) {
  double best = 1e30;
  for (unsigned r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    FrameScanner scanner(o);
    Count sink;
    for (std::size_t at = 0; at < bytes.size(); at += 128 << 10)
      scanner.feed(bytes.data() + at, std::min<std::size_t>(128 << 10, bytes.size() - at), sink);
    scanner.finish(sink);
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count());
    last = sink;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 32;
  const unsigned runs = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 5;
  ScanOptions o;
  if (argc > 3) o.max_sync_errors = static_cast<unsigned>(std::atoi(argv[3]));
  const std::size_t bytes = mib << 20;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool find_coding = false;
  };
  std::printf("%zu MiB each, best of %u, max sync errors %u\n", mib, runs, o.max_sync_errors);
  const std::vector<Case> cases = {
      {"clean send.dat", send_dat(bytes, 0)},
      {"random bytes", random_capture(bytes)},
      {"sync word back to back", syncs_every(bytes, 32, 0)},
      {"near-sync words every 24 bits", syncs_every(bytes, 24, 1)},
      {"sync words, 3 errors, every 32 bits", syncs_every(bytes, 32, 3)},
      {"fill and sync word over and over", fill_and_sync(bytes)},
      {"a sync word a spacing apart, random between", lone_syncs(bytes)},
      {"send.dat at line BER 1e-3", send_dat(bytes, 1e-3)},
      {"clean send.dat, the coding found", send_dat(bytes, 0), true},
      {"send.dat scrambled, the coding found", send_dat(bytes, 0, true), true},
      {"random bytes, every coding tried", random_capture(bytes), true},
      {"sync word back to back, the coding to find", syncs_every(bytes, 32, 0), true},
      {"near-sync words every 24 bits, the coding to find", syncs_every(bytes, 24, 1), true},
      {"send.dat at line BER 1e-3, the coding found", send_dat(bytes, 1e-3), true},
  };
  double clean = 0;
  for (const Case& c : cases) {
    Count got;
    ScanOptions co = o;
    co.find_coding = c.find_coding;
    const double s = scan_seconds(c.bytes, co, runs, got);
    const double per_mib = s / (static_cast<double>(c.bytes.size()) / (1 << 20));
    if (clean == 0) clean = per_mib;
    std::printf("%-46s %8.2f ms/MiB %8.0f MB/s %6.1fx clean  (%llu frames, %llu good)\n", c.name, per_mib * 1e3,
                static_cast<double>(c.bytes.size()) / s / 1e6, per_mib / clean, got.frames, got.good);
  }
  return 0;
}
