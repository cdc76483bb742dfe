#include "check/damaged_copies.h"

#include <algorithm>
#include <bit>

#include "check/line_bits.h"

namespace braxel::check {
namespace {

// The span a copy's line bits take, from its sync word's first bit: the
// block starts after the 32 bits of the sync word.
constexpr std::uint64_t SYNC_BITS_BEFORE_BLOCK = 8 * FRAME_SYNC.size();

bool has_span(const CopyRecord& r) { return r.bit_offset + SYNC_BITS_BEFORE_BLOCK >= COMBINE_LEAD_BITS; }

// Reads capture `c` once and fills `values` (COMBINE_SPAN_BITS a copy) for
// the copies of `damaged` it holds; `have[i]` says whether copy i's span
// was all there.
bool gather(const std::vector<CopyRecord>& damaged, std::uint16_t c, const std::string& name,
            const InputFiles& files, LineForm form, std::uint8_t* buf, std::vector<LineValue>& values,
            std::vector<bool>& have) {
  std::vector<LineSpan> spans;
  std::vector<std::size_t> copy_of;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    if (damaged[i].capture != c || !has_span(damaged[i])) continue;
    copy_of.push_back(i);
  }
  if (copy_of.empty()) return true;
  std::sort(copy_of.begin(), copy_of.end(),
            [&](std::size_t a, std::size_t b) { return damaged[a].bit_offset < damaged[b].bit_offset; });
  for (const std::size_t i : copy_of)
    spans.push_back(LineSpan{damaged[i].bit_offset + SYNC_BITS_BEFORE_BLOCK - COMBINE_LEAD_BITS,
                             static_cast<std::uint32_t>(COMBINE_SPAN_BITS), values.data() + i * COMBINE_SPAN_BITS});
  auto input = files.open(name);
  if (!input) return false;
  std::ptrdiff_t got = input->read(buf, CAPTURE_READ_LEN);
  if (got < 0) return false;
  // Soft values go on one scale, the size typical of the capture's first
  // values (their median): copies from captures of other levels then weigh
  // alike.
  double typical_size = 0;
  if (is_soft(form)) {
    SoftSlicer slicer(form);
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(got) + 1);
    slicer.slice(buf, static_cast<std::size_t>(got), bits.data());
    typical_size = slicer.typical_size();
  }
  SpanGatherer gatherer(form, typical_size, spans.data(), spans.size());
  while (got > 0) {
    gatherer.feed(buf, static_cast<std::size_t>(got));
    if (gatherer.complete()) break;
    got = input->read(buf, CAPTURE_READ_LEN);
    if (got < 0) return false;
  }
  for (std::size_t k = 0; k < copy_of.size(); ++k) have[copy_of[k]] = gatherer.has(k);
  return true;
}

}  // namespace

LineForm line_form_of(BitPacking packing) {
  switch (packing) {
    case BitPacking::lsb_first: return LineForm::lsb_first;
    case BitPacking::unpacked: return LineForm::unpacked;
    case BitPacking::msb_first: break;
  }
  return LineForm::msb_first;
}

DamagedStatus rebuild_damaged(const std::vector<CopyRecord>& damaged, const std::vector<std::string>& captures,
                              const InputFiles& files, LineForm form, const std::vector<ScanOptions>& scans,
                              const ManifestCrcs* manifest, std::uint8_t* buf, std::vector<RebuiltBlock>& out,
                              std::size_t& failed) {
  if (damaged.empty()) return DamagedStatus::ok;
  std::vector<LineValue> values(damaged.size() * COMBINE_SPAN_BITS);
  std::vector<bool> have(damaged.size(), false);
  for (std::size_t c = 0; c < captures.size(); ++c) {
    if (!gather(damaged, static_cast<std::uint16_t>(c), captures[c], files, form, buf, values, have)) {
      failed = c;
      return DamagedStatus::read_failed;
    }
  }
  std::vector<float> soft;
  std::vector<LineCopy> copies;
  std::vector<Chance> rates;
  for (std::size_t i = 0; i < damaged.size();) {
    const std::int64_t block = damaged[i].block;
    std::size_t end = i;
    while (end < damaged.size() && damaged[end].block == block) ++end;
    // The copies of one line coding, the one most of them have.
    unsigned votes[4] = {};
    for (std::size_t k = i; k < end; ++k)
      if (have[k]) ++votes[static_cast<int>(coding_of(scans[damaged[k].capture]))];
    LineCoding coding = LineCoding::plain;
    for (int v = 1; v < 4; ++v)
      if (votes[v] > votes[static_cast<int>(coding)]) coding = static_cast<LineCoding>(v);
    const ScanOptions scan = with_coding(ScanOptions{}, coding);
    const auto of_coding = [&](std::size_t k) { return coding_of(scans[damaged[k].capture]) == coding; };
    // The copies share a bit order (the sender's); they may differ in
    // polarity, which comes off the line bits where NRZI does not hide it.
    // With NRZI the copies of the majority polarity are combined.
    const bool order_lsb = damaged[i].lsb_first;
    std::size_t inverted = 0, usable = 0;
    for (std::size_t k = i; k < end; ++k) {
      if (!have[k] || !of_coding(k) || damaged[k].lsb_first != order_lsb) continue;
      ++usable;
      inverted += damaged[k].inverted ? 1 : 0;
    }
    const bool keep_inverted = scan.nrzi && inverted * 2 > usable;
    soft.assign(std::min<std::size_t>(usable, COMBINE_MAX_COPIES) * COMBINE_SPAN_BITS, 0.0f);
    copies.clear();
    rates.clear();
    std::uint32_t good = 0;
    bool any_good = false;
    for (std::size_t k = i; k < end; ++k) any_good = any_good || damaged[k].good;
    for (std::size_t k = i; k < end && copies.size() < COMBINE_MAX_COPIES; ++k) {
      if (!have[k] || !of_coding(k) || damaged[k].lsb_first != order_lsb) continue;
      if (scan.nrzi && damaged[k].inverted != keep_inverted) continue;
      if (damaged[k].good) good |= std::uint32_t{1} << copies.size();
      rates.push_back(copy_rate(damaged[k]));
      const float sign = !scan.nrzi && damaged[k].inverted ? -1.0f : 1.0f;
      float* to = soft.data() + copies.size() * COMBINE_SPAN_BITS;
      const LineValue* from = values.data() + k * COMBINE_SPAN_BITS;
      for (std::size_t b = 0; b < COMBINE_SPAN_BITS; ++b) to[b] = sign * static_cast<float>(from[b]);
      copies.push_back(LineCopy{nullptr, to});
    }
    i = end;
    if (copies.size() < 2) continue;
    // A good copy left out (another coding) leaves the place to the ledger.
    if (any_good && good == 0) continue;
    DecideInput decide;
    decide.good = good;
    decide.rates = rates.data();
    CombineInput& in = decide.combine;
    in.copies = copies.data();
    in.count = copies.size();
    in.coding.descramble = scan.descramble;
    in.coding.nrzi = scan.nrzi;
    in.coding.polarity = scan.nrzi && keep_inverted ? Polarity::inverted : Polarity::normal;
    in.coding.order = order_lsb ? BitOrder::lsb_first : BitOrder::msb_first;
    if (manifest != nullptr && block >= 0 && static_cast<std::uint64_t>(block) < manifest->size()) {
      in.has_expected_crc = true;
      in.expected_crc = (*manifest)[static_cast<std::size_t>(block)];
    }
    DecideResult result;
    decide_block(decide, result);
    if (result.outcome == DecideOutcome::undecided) continue;
    // Without a good copy, only what combining rebuilt: two blocks its
    // search found are left unrebuilt, as they always were.
    if (good == 0 && result.combined.outcome != CombineOutcome::rebuilt) continue;
    RebuiltBlock r;
    r.block = block;
    r.copies = static_cast<unsigned>(std::popcount(result.combined.copies_used));
    r.bits_changed = result.combined.outcome == CombineOutcome::rebuilt ? result.combined.bits_changed : 0;
    r.crc = result.crc;
    r.data = result.block;
    r.wrong = result.wrong >= 1 ? CHANCE_ONE : static_cast<Chance>(result.wrong * 0x1p64);
    r.outcome = result.outcome;
    out.push_back(r);
  }
  return DamagedStatus::ok;
}

}  // namespace braxel::check
