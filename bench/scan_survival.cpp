// How many frames come through a simulated line (tests/support/test_channel.h)
// at each line error rate, scrambled or not, for each sync error limit:
// the figures behind DEFAULT_MAX_SYNC_ERRORS and the survival rates in
// docs/reliability.md.  40 seeds of 150 frames per row.
//
//   braxel_scan_survival

#include <cstdio>

#include "frame/frame_scanner.h"
#include "support/test_channel.h"
#include "frame/test_sinks.h"

namespace {

using namespace braxel;

using Count = test::CountingSink;

}  // namespace

int main() {
  std::printf("scrambled  BER     intact  good at sync error limit 0 1 2 3 4   (of 6000 frames)\n");
  for (const bool scrambled : {false, true})
    for (const double ber : {1e-5, 1e-4, 1e-3, 3e-3}) {
      long intact = 0, good[5] = {};
      for (unsigned seed = 1; seed <= 40; ++seed) {
        test::Channel ch;
        ch.frames = 150;
        ch.seed = seed + (scrambled ? 1000u : 0u);
        ch.ber = ber;
        ch.lead_bits = 7;
        ch.coding.descramble = scrambled;
        const test::Capture cap = test::simulate(ch);
        for (const auto& f : cap.frames) intact += f.intact ? 1 : 0;
        for (unsigned e = 0; e <= 4; ++e) {
          ScanOptions o;
          o.coding.descramble = scrambled;
          o.max_sync_errors = e;
          FrameScanner scanner(o);
          Count sink;
          scanner.feed(cap.bytes.data(), cap.bytes.size(), sink);
          scanner.finish(sink);
          good[e] += static_cast<long>(sink.good);
        }
      }
      std::printf("%-9s  %.0e  %6ld  %ld %ld %ld %ld %ld\n", scrambled ? "yes" : "no", ber, intact, good[0], good[1],
                  good[2], good[3], good[4]);
    }
  return 0;
}
