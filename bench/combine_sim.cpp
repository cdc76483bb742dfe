// Damaged copies of blocks through combining (src/check/combine.h), for
// each line error rate and number of passes: how many blocks a plain merge
// keeps (one copy whole), how many combining adds, how many it refuses and
// how many it rebuilds WRONG (there must be none), how many wrong blocks
// the bound allows for (the sum over combinations of candidates x chance
// that the true block was missed x 2^-16), and the time one combination
// takes.  The figures behind docs/combining.md.
//
//   braxel_combine_sim [blocks per row] [threads] [nrzi]
//
// Each pass of a block is sent with the scrambler's register (and NRZI's
// level) where an earlier pass would have left them, random here, and its
// line bits of the span are hit independently at the row's error rate.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "line_sim.h"

namespace {

using namespace braxel;
using bench::Block;

constexpr double BERS[] = {1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 3e-3};
constexpr unsigned MAX_PASSES = 5;

struct Row {
  double ber = 0;
  unsigned passes = 0;
  long blocks = 0;
  long plain = 0;        // a copy came through whole
  long plain_wrong = 0;  // a copy passed its CRC with wrong data
  long combined = 0;     // combinations run
  long rebuilt = 0;
  long no_candidate = 0, ambiguous = 0, out_of_bounds = 0, too_few = 0;
  long wrong = 0;
  double risk = 0;       // the bound's own expectation of wrong blocks: sum of candidates x miss x 2^-16
  double seconds = 0;    // in combine_copies()
  double slowest = 0;
};

void run_row(Row& row, long blocks, const LineCoding& coding, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> spans(MAX_PASSES * COMBINE_SPAN_BYTES);
  Block block, got;
  for (long b = 0; b < blocks; ++b) {
    for (auto& x : block) x = static_cast<std::uint8_t>(rng());
    LineCopy copies[MAX_PASSES];
    bool whole = false, whole_wrong = false;
    // Bit errors by their gaps (geometric), cheaper than a draw per bit.
    std::geometric_distribution<long> gap(row.ber);
    for (unsigned p = 0; p < row.passes; ++p) {
      std::uint8_t* span = &spans[p * COMBINE_SPAN_BYTES];
      bench::encode_span(block, coding, static_cast<std::uint32_t>(rng() & 0x1FFFFu), static_cast<unsigned>(rng() & 1u),
                         span);
      bench::hit_span(span, gap, rng);
      copies[p] = LineCopy{span, nullptr};
      std::uint16_t field = 0;
      decode_line_span(span, coding, got.data(), field);
      if (block_crc_update(CRC_INIT, got.data(), BLOCK_LEN) == field && !whole) {
        whole = true;
        whole_wrong = got != block;
      }
    }
    ++row.blocks;
    if (whole) {
      ++row.plain;
      row.plain_wrong += whole_wrong ? 1 : 0;
      continue;
    }
    if (row.passes < 2) continue;
    CombineInput in;
    in.copies = copies;
    in.count = row.passes;
    in.coding = coding;
    CombineResult r;
    const auto t0 = std::chrono::steady_clock::now();
    combine_copies(in, r);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    row.seconds += s;
    row.slowest = std::max(row.slowest, s);
    ++row.combined;
    row.risk += r.candidates * r.miss_chance / 65536.0;
    switch (r.outcome) {
      case CombineOutcome::rebuilt:
        ++row.rebuilt;
        if (r.block != block) {
          ++row.wrong;
          std::fprintf(stderr, "WRONG: BER %.0e, %u passes: %u disagreeing, %u searched, %u candidates, %u changed\n",
                       row.ber, row.passes, r.disagreeing, r.searched, r.candidates, r.bits_changed);
        }
        break;
      case CombineOutcome::no_candidate: ++row.no_candidate; break;
      case CombineOutcome::ambiguous: ++row.ambiguous; break;
      case CombineOutcome::out_of_bounds: ++row.out_of_bounds; break;
      case CombineOutcome::too_few_copies: ++row.too_few; break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long blocks = argc > 1 ? std::atol(argv[1]) : 60000;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
  LineCoding coding;
  coding.descramble = true;
  coding.nrzi = argc > 3 && std::strcmp(argv[3], "nrzi") == 0;

  std::vector<Row> rows;
  for (const double ber : BERS)
    for (unsigned p = 1; p <= MAX_PASSES; ++p) {
      Row r;
      r.ber = ber;
      r.passes = p;
      rows.push_back(r);
    }
  bench::run_rows(rows.size(), threads,
                  [&](std::size_t i) { run_row(rows[i], blocks, coding, static_cast<unsigned>(1000 + i)); });

  std::printf("line coding: G3RUH scrambler%s; %ld blocks a row, each pass its own scrambler start\n",
              coding.nrzi ? " then NRZI" : "", blocks);
  std::printf("%-7s %6s %8s %8s %9s %9s %8s %8s %8s %6s %8s %9s %9s\n", "BER", "passes", "plain%", "combined%",
              "combined", "rebuilt", "no-cand", "ambig", "out-bnd", "WRONG", "bound", "us/comb", "max ms");
  Row total;
  for (const Row& r : rows) {
    const double n = static_cast<double>(r.blocks);
    std::printf("%-7.0e %6u %8.2f %9.2f %9ld %9ld %8ld %8ld %8ld %6ld %8.4f %9.1f %9.2f\n", r.ber, r.passes,
                100.0 * static_cast<double>(r.plain) / n,
                100.0 * static_cast<double>(r.plain + r.rebuilt - r.wrong) / n, r.combined, r.rebuilt,
                r.no_candidate, r.ambiguous, r.out_of_bounds, r.wrong, r.risk,
                r.combined ? 1e6 * r.seconds / static_cast<double>(r.combined) : 0.0, 1e3 * r.slowest);
    total.blocks += r.blocks;
    total.combined += r.combined;
    total.rebuilt += r.rebuilt;
    total.wrong += r.wrong;
    total.risk += r.risk;
    total.plain_wrong += r.plain_wrong;
    total.too_few += r.too_few;
  }
  std::printf("total: %ld blocks, %ld combinations of damaged copies, %ld rebuilt, %ld WRONG, %.3f wrong "
              "by the bound; %ld set aside as too few copies; %ld single copies passed their CRC wrong\n",
              total.blocks, total.combined, total.rebuilt, total.wrong, total.risk, total.too_few, total.plain_wrong);
  return total.wrong == 0 ? 0 : 1;
}
