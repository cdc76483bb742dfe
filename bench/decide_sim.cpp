// Whole runs of braxchk's decisions, simulated block by block: for each
// line error rate, number of passes, hard or soft copies, with or without
// the manifest, files of 256 blocks (128 KiB) sent over a G3RUH line whose
// span bits are hit independently.  Each place is decided as a merge
// decides it (the ledger's good copies and their chance, the one repair a
// single damaged copy gets from the manifest, a good frame the manifest
// refutes counted bad, then decide_block over all of the copies where the
// good copies are unconfirmed or differ, or where there are none), and
// each run ends on the status a check would give.  Counted a row: the runs
// ending 0, 1, 3 and 4, the runs ending 0 holding a wrong block (there must
// be none), and in the runs ending 0 or 4 the wrong blocks seen beside the
// sum of the chances stated for them.  The figures behind the table in
// docs/performance.md; not a test.
//
//   braxel_decide_sim [runs a row] [threads]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "check/combine.h"
#include "check/confidence.h"
#include "frame/block_crc.h"
#include "line_sim.h"

namespace {

using namespace braxel;
using bench::Block;

constexpr double BERS[] = {5e-4, 1e-3, 2e-3};
constexpr unsigned MAX_PASSES = 5;
constexpr unsigned BLOCKS = 256;  // a run's file: 128 KiB
// Fill bits a copy's rate is measured over: about 2,000 a frame, over the
// frame and its neighbours (nine frames).
constexpr unsigned FILL_BITS = 9 * 1984;
constexpr double UNCONFIRMED = 1e-6;
constexpr double FILE_UNCONFIRMED = 1e-3;

const LineCoding CODING{true, false, Polarity::normal, BitOrder::msb_first};

double to_double(Chance c) { return static_cast<double>(c) * 0x1p-64; }
Chance to_chance(double d) { return d >= 1 ? CHANCE_ONE : static_cast<Chance>(d * 0x1p64); }

// The noise of a soft line whose hard decisions err at `ber`: Q(1 / sigma) = ber.
double sigma_for(double ber) {
  double lo = 0.01, hi = 10;
  for (int i = 0; i < 100; ++i) {
    const double mid = (lo + hi) / 2;
    (0.5 * std::erfc(1 / mid / std::sqrt(2.0)) < ber ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

struct Row {
  double ber = 0;
  unsigned passes = 0;
  bool soft = false, manifest = false;
  long runs = 0, status[5] = {};  // 0 complete, 1 incomplete, 3 conflict, 4 unconfirmed
  long zero_wrong = 0;            // runs ending 0 with a wrong block
  long wrong_kept = 0;            // wrong blocks in the runs ending 0 or 4
  double stated = 0;              // the chances stated for the blocks of those runs
  long chance_passes = 0;         // good copies that passed their check wrong
  long decided_against = 0;       // good copies the other copies refuted
};

// One copy of a place as the scanner and the ledger see it.
struct Copy {
  std::vector<std::uint8_t> hard = std::vector<std::uint8_t>(COMBINE_SPAN_BYTES);
  std::vector<float> soft;
  bool good = false;
  Block data{};
  Chance rate = 0;
};

// What the merge makes of one place.
struct Place {
  bool kept = false, conflict = false, wrong = false, refuted = false;
  double chance = 0;
};

Place decide_place(std::vector<Copy>& copies, const Block& sent, bool manifest, std::uint16_t crc, Row& row) {
  Place out;
  int first = -1;
  bool differ = false, damaged = false;
  AgreeingCopies agreeing;
  for (std::size_t c = 0; c < copies.size(); ++c) {
    if (!copies[c].good) {
      damaged = true;
      continue;
    }
    if (first < 0) {
      first = static_cast<int>(c);
      agreeing.add(copies[c].rate);
    } else if (copies[c].data != copies[static_cast<std::size_t>(first)].data) {
      differ = true;
    } else {
      agreeing.add(copies[c].rate);
    }
  }
  std::vector<LineCopy> lines;
  std::vector<Chance> rates;
  std::uint32_t good = 0;
  for (std::size_t c = 0; c < copies.size(); ++c) {
    lines.push_back(copies[c].soft.empty() ? LineCopy{copies[c].hard.data(), nullptr}
                                           : LineCopy{nullptr, copies[c].soft.data()});
    rates.push_back(copies[c].rate);
    if (copies[c].good) good |= 1u << c;
  }
  DecideInput in;
  in.combine.copies = lines.data();
  in.combine.count = lines.size();
  in.combine.coding = CODING;
  in.combine.has_expected_crc = manifest;
  in.combine.expected_crc = crc;
  in.good = good;
  in.rates = rates.data();
  const double chance = to_double(agreeing.chance());
  if (first >= 0) {
    out.kept = true;
    out.chance = chance;
    out.wrong = copies[static_cast<std::size_t>(first)].data != sent;
    out.conflict = differ;
    if (!differ && !((chance > UNCONFIRMED || agreeing.copies() == 1) && damaged)) return out;
  } else if (copies.size() < 2) {
    return out;
  }
  DecideResult r;
  decide_block(in, r);
  if (r.outcome == DecideOutcome::undecided) return out;
  if (first < 0 && r.combined.outcome != CombineOutcome::rebuilt) return out;
  if (r.outcome == DecideOutcome::conflict) return out;
  if (first >= 0 && r.block != copies[static_cast<std::size_t>(first)].data) ++row.decided_against;
  out.kept = true;
  out.conflict = false;
  out.chance = r.wrong;
  out.wrong = r.block != sent;
  return out;
}

void run_row(Row& row, long runs, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::geometric_distribution<long> gap(row.ber);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(sigma_for(row.ber)));
  std::binomial_distribution<unsigned> fill(FILL_BITS, row.ber);
  Block sent, got;
  for (long run = 0; run < runs; ++run) {
    unsigned good = 0, missing = 0, conflicts = 0, refuted = 0, wrong = 0;
    double stated = 0;
    for (unsigned b = 0; b < BLOCKS; ++b) {
      for (auto& x : sent) x = static_cast<std::uint8_t>(rng());
      const std::uint16_t crc = block_crc_update(CRC_INIT, sent.data(), BLOCK_LEN);
      std::vector<Copy> copies(row.passes);
      for (Copy& c : copies) {
        bench::encode_span(sent, CODING, static_cast<std::uint32_t>(rng() & 0x1FFFFu), 0, c.hard.data());
        if (row.soft) {
          c.soft.resize(COMBINE_SPAN_BITS);
          for (std::size_t i = 0; i < COMBINE_SPAN_BITS; ++i) {
            const float v = ((c.hard[i / 8] >> (7 - i % 8)) & 1u ? 1.0f : -1.0f) + noise(rng);
            c.soft[i] = std::clamp(v, -1.0f, 1.0f);  // clipped at the nominal amplitude
            if (v > 0) c.hard[i / 8] = static_cast<std::uint8_t>(c.hard[i / 8] | (0x80u >> (i % 8)));
            else c.hard[i / 8] = static_cast<std::uint8_t>(c.hard[i / 8] & ~(0x80u >> (i % 8)));
          }
        } else {
          bench::hit_span(c.hard.data(), gap, rng);
        }
        std::uint16_t field = 0;
        decode_line_span(c.hard.data(), CODING, got.data(), field);
        const bool passes = block_crc_update(CRC_INIT, got.data(), BLOCK_LEN) == field;
        c.data = got;
        c.good = passes;
        if (passes && got != sent) ++row.chance_passes;
        if (row.manifest && passes && field != crc) c.good = false, ++refuted;
        // The one repair a single damaged copy gets: only its CRC field hit.
        if (row.manifest && !passes && crc_field_only_hit(got.data(), crc)) c.good = true;
        c.rate = to_chance(static_cast<double>(fill(rng)) / FILL_BITS);
      }
      const Place p = decide_place(copies, sent, row.manifest, crc, row);
      if (p.conflict) ++conflicts;
      if (!p.kept) {
        ++missing;
        continue;
      }
      ++good;
      stated += p.chance;
      wrong += p.wrong ? 1 : 0;
    }
    int status = 0;
    if (good == 0) status = 2;
    else if (conflicts > 0) status = 3;
    else if (missing > 0) status = 1;
    else if (stated > FILE_UNCONFIRMED) status = 4;
    ++row.runs;
    ++row.status[status];
    if (status == 0 && wrong > 0) ++row.zero_wrong;
    if (status == 0 || status == 4) {
      row.wrong_kept += wrong;
      row.stated += stated;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 140;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
  std::vector<Row> rows;
  for (const double ber : BERS)
    for (unsigned p = 1; p <= MAX_PASSES; ++p)
      for (const bool soft : {false, true})
        for (const bool manifest : {false, true}) {
          Row r;
          r.ber = ber;
          r.passes = p;
          r.soft = soft;
          r.manifest = manifest;
          rows.push_back(r);
        }
  bench::run_rows(rows.size(), threads,
                  [&](std::size_t i) { run_row(rows[i], runs, static_cast<unsigned>(7000 + i)); });

  std::printf("%ld runs a row of %u blocks (128 KiB), G3RUH, each pass its own scrambler start\n", runs, BLOCKS);
  std::printf("| line BER | passes | copies | manifest | runs | status 0 | 1 | 2 | 3 | 4 | 0 holding a wrong block | "
              "wrong blocks (0 or 4) | chances stated (0 or 4) | chance passes | good copies refuted |\n");
  std::printf("|---|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  Row total;
  for (const Row& r : rows) {
    std::printf("| %.0e | %u | %s | %s | %ld | %ld | %ld | %ld | %ld | %ld | %ld | %ld | %.3g | %ld | %ld |\n", r.ber,
                r.passes, r.soft ? "soft" : "hard", r.manifest ? "yes" : "no", r.runs, r.status[0], r.status[1],
                r.status[2], r.status[3], r.status[4], r.zero_wrong, r.wrong_kept, r.stated, r.chance_passes,
                r.decided_against);
    total.runs += r.runs;
    total.zero_wrong += r.zero_wrong;
    total.wrong_kept += r.wrong_kept;
    total.stated += r.stated;
    total.chance_passes += r.chance_passes;
    total.decided_against += r.decided_against;
  }
  const double mib = static_cast<double>(total.runs) * BLOCKS * BLOCK_LEN / (1 << 20);
  std::printf("total: %ld runs, %.0f MiB of files; %ld ending 0 holding a wrong block; in the runs ending 0 or 4, "
              "%ld wrong blocks against %.3g stated; %ld good copies passed wrong, %ld good copies refuted\n",
              total.runs, mib, total.zero_wrong, total.wrong_kept, total.stated, total.chance_passes,
              total.decided_against);
  return total.zero_wrong == 0 && static_cast<double>(total.wrong_kept) <= 2 * total.stated + 2 ? 0 : 1;
}
