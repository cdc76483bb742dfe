#include "check/damaged_copies.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "check/line_bits.h"
#include "frame/block_crc.h"

namespace braxel::check {
namespace {

// The span a copy's line bits take, from its sync word's first bit: the
// block starts after the 32 bits of the sync word.
constexpr std::uint64_t SYNC_BITS_BEFORE_BLOCK = 8 * FRAME_SYNC.size();

bool has_span(const CopyRecord& r) { return r.bit_offset + SYNC_BITS_BEFORE_BLOCK >= COMBINE_LEAD_BITS; }
std::uint64_t span_start(const CopyRecord& r) { return r.bit_offset + SYNC_BITS_BEFORE_BLOCK - COMBINE_LEAD_BITS; }

// Each capture is read in pieces of its own, so that what one batch leaves
// of a piece is there for the next.
constexpr std::size_t PIECE_BYTES = 64 * 1024;
// Captures open at once: each takes a file descriptor, of which a process
// has few.  The one used longest ago is closed first, and read again from
// its start if it is wanted again.
constexpr std::size_t OPEN_READERS = 16;

// Bytes a copy's line bits take: packed for hard bits, a LineValue a bit
// for soft ones.
std::size_t copy_bytes(LineForm form) { return is_soft(form) ? COMBINE_SPAN_BITS : COMBINE_SPAN_BYTES; }

// One capture, read forward across the batches.
class CaptureReader {
 public:
  // Fills the `n` spans (sorted by first bit) from the capture `set.names[c]`,
  // from where the reading stands, or from the start if it has passed the
  // first of them.  False if the capture cannot be opened or read.
  bool fill(const CaptureSet& set, std::size_t c, LineSpan* spans, std::size_t n, std::uint8_t* buf) {
    if ((!input_ || spans[0].first_bit < gatherer_->position()) && !open(set, c, buf)) return false;
    gatherer_->want(spans, n);
    while (!gatherer_->complete()) {
      if (at_ == len_) {
        if (ended_) break;
        const std::ptrdiff_t got = input_->read(piece_.data(), PIECE_BYTES);
        if (got < 0) return false;
        if (got == 0) {
          ended_ = true;
          break;
        }
        at_ = 0;
        len_ = static_cast<std::size_t>(got);
      }
      at_ += gatherer_->feed(piece_.data() + at_, len_ - at_);
    }
    return true;
  }
  // Whether span `i` of the last fill() has all its bits.
  bool has(std::size_t i) const { return gatherer_->has(i); }
  bool is_open() const { return input_ != nullptr; }
  void close() {
    input_.reset();
    gatherer_.reset();
  }
  std::size_t last_use = 0;

 private:
  bool open(const CaptureSet& set, std::size_t c, std::uint8_t* buf) {
    close();
    const std::string& name = set.names[c];
    if (!scaled_ && is_soft(set.form)) {
      // Soft values go on one scale, the size typical of the capture's
      // first values (their median): copies from captures of other levels
      // then weigh alike.
      auto first = set.files.open(name);
      if (!first) return false;
      const std::ptrdiff_t got = first->read(buf, CAPTURE_READ_LEN);
      if (got < 0) return false;
      SoftSlicer slicer(set.form);
      std::vector<std::uint8_t> bits(static_cast<std::size_t>(got) + 1);
      slicer.slice(buf, static_cast<std::size_t>(got), bits.data());
      typical_size_ = slicer.typical_size();
    }
    scaled_ = true;
    input_ = set.files.open(name);
    if (!input_) return false;
    gatherer_ = std::make_unique<SpanGatherer>(set.form, typical_size_, nullptr, 0);
    piece_.resize(PIECE_BYTES);
    at_ = len_ = 0;
    ended_ = false;
    return true;
  }

  std::unique_ptr<platform::InputFile> input_;
  std::unique_ptr<SpanGatherer> gatherer_;
  std::vector<std::uint8_t> piece_;
  std::size_t at_ = 0, len_ = 0;
  bool ended_ = false;
  bool scaled_ = false;
  double typical_size_ = 0;
};

// The copies of a batch of blocks and their line bits: copy k of the
// batch is copies[k], its bits at bits[k * copy_bytes(form)].
struct Batch {
  std::vector<CopyRecord> copies;
  std::vector<std::uint8_t> bits;
  std::vector<bool> have;  // its span was all there
};

// The blocks from damaged[from] on whose copies fit in the batch's memory
// (one block's at least), those with fewer than two copies left out;
// gives where the batch ends in `damaged` (a std::vector or a list in the
// record store, read forward).
template <class List>
std::size_t take_batch(const List& damaged, std::size_t from, const CaptureSet& set, Batch& batch) {
  const std::size_t per_copy = copy_bytes(set.form);
  batch.copies.clear();
  std::size_t i = from;
  while (i < damaged.size()) {
    const std::int64_t block = damaged[i].block;
    std::size_t end = i, spans = 0;
    for (; end < damaged.size() && damaged[end].block == block; ++end) spans += has_span(damaged[end]);
    if (spans >= 2) {
      if (!batch.copies.empty() && (batch.copies.size() + spans) * per_copy > set.batch_bytes) break;
      for (std::size_t k = i; k < end; ++k) {
        const CopyRecord r = damaged[k];
        if (has_span(r)) batch.copies.push_back(r);
      }
    }
    i = end;
  }
  batch.bits.resize(batch.copies.size() * per_copy);
  batch.have.assign(batch.copies.size(), false);
  return i;
}

// The line bits of the batch's copies, each capture that holds any read
// on from where it stands.
bool gather(const CaptureSet& set, std::vector<CaptureReader>& readers, std::size_t& uses, std::uint8_t* buf,
            Batch& batch, std::size_t& failed) {
  const std::vector<CopyRecord>& copies = batch.copies;
  const std::size_t per_copy = copy_bytes(set.form);
  std::vector<std::size_t> of_capture;
  std::vector<LineSpan> spans;
  for (std::size_t c = 0; c < set.names.size(); ++c) {
    of_capture.clear();
    for (std::size_t k = 0; k < copies.size(); ++k)
      if (copies[k].capture == c) of_capture.push_back(k);
    if (of_capture.empty()) continue;
    std::sort(of_capture.begin(), of_capture.end(), [&](std::size_t a, std::size_t b) {
      return copies[a].bit_offset < copies[b].bit_offset;
    });
    spans.clear();
    for (const std::size_t k : of_capture) {
      std::uint8_t* to = batch.bits.data() + k * per_copy;
      LineSpan span{span_start(copies[k]), static_cast<std::uint32_t>(COMBINE_SPAN_BITS), nullptr};
      if (is_soft(set.form)) {
        span.out = reinterpret_cast<LineValue*>(to);
      } else {
        span.packed = to;
      }
      spans.push_back(span);
    }
    CaptureReader& reader = readers[c];
    if (!reader.is_open()) {
      std::size_t open = 0;
      CaptureReader* oldest = nullptr;
      for (CaptureReader& r : readers) {
        if (!r.is_open()) continue;
        ++open;
        if (oldest == nullptr || r.last_use < oldest->last_use) oldest = &r;
      }
      if (open >= OPEN_READERS) oldest->close();
    }
    reader.last_use = ++uses;
    if (!reader.fill(set, c, spans.data(), spans.size(), buf)) {
      failed = c;
      return false;
    }
    for (std::size_t s = 0; s < of_capture.size(); ++s) batch.have[of_capture[s]] = reader.has(s);
  }
  return true;
}

// The batch's copies of one block (batch copies from..end) combined, and
// the block given to `out` where they rebuild it.
void combine_block(const CaptureSet& set, Batch& batch, std::size_t from, std::size_t end, std::vector<float>& soft,
                   RebuiltSink& out) {
  const std::vector<CopyRecord>& damaged = batch.copies;
  const std::size_t per_copy = copy_bytes(set.form);
  const CopyRecord& first = damaged[from];
  const std::int64_t block = first.block;
  // The copies of one line coding, the one most of them have.
  unsigned votes[LineCoding::DECODERS] = {};
  for (std::size_t k = from; k < end; ++k)
    if (batch.have[k]) ++votes[set.scans[damaged[k].capture].coding.decoders()];
  unsigned most = 0;
  for (unsigned v = 1; v < LineCoding::DECODERS; ++v)
    if (votes[v] > votes[most]) most = v;
  const LineCoding scan = LineCoding::of_decoders(most);
  // The copies share a bit order (the sender's); they may differ in
  // polarity, which comes off the line bits where it is on them.
  // Elsewhere (NRZI) the copies of the majority polarity are combined.
  const bool order_lsb = first.lsb_first;
  const auto usable = [&](std::size_t k) {
    const CopyRecord& r = damaged[k];
    return batch.have[k] && set.scans[r.capture].coding.same_decoders(scan) && r.lsb_first == order_lsb;
  };
  std::size_t inverted = 0, count = 0;
  for (std::size_t k = from; k < end; ++k) {
    if (!usable(k)) continue;
    ++count;
    inverted += damaged[k].inverted ? 1 : 0;
  }
  const bool keep_inverted = !scan.polarity_on_line() && inverted * 2 > count;
  if (is_soft(set.form)) soft.assign(std::min<std::size_t>(count, COMBINE_MAX_COPIES) * COMBINE_SPAN_BITS, 0.0f);
  LineCopy copies[COMBINE_MAX_COPIES];
  Chance rates[COMBINE_MAX_COPIES];
  std::size_t n = 0;
  std::uint32_t good = 0;
  bool any_good = false;
  for (std::size_t k = from; k < end; ++k) any_good = any_good || damaged[k].good;
  for (std::size_t k = from; k < end && n < COMBINE_MAX_COPIES; ++k) {
    if (!usable(k)) continue;
    const CopyRecord& record = damaged[k];
    if (!scan.polarity_on_line() && record.inverted != keep_inverted) continue;
    if (record.good) good |= std::uint32_t{1} << n;
    rates[n] = copy_rate(record);
    std::uint8_t* bits = batch.bits.data() + k * per_copy;
    // An inverted copy is the complement of the others' line bits.
    const bool flip = scan.polarity_on_line() && record.inverted;
    if (is_soft(set.form)) {
      const float sign = flip ? -1.0f : 1.0f;
      float* to = soft.data() + n * COMBINE_SPAN_BITS;
      const auto* values = reinterpret_cast<const LineValue*>(bits);
      for (std::size_t b = 0; b < COMBINE_SPAN_BITS; ++b) to[b] = sign * static_cast<float>(values[b]);
      copies[n++] = LineCopy{nullptr, to};
    } else {
      if (flip)
        for (std::size_t b = 0; b < COMBINE_SPAN_BYTES; ++b) bits[b] = static_cast<std::uint8_t>(~bits[b]);
      copies[n++] = LineCopy{bits, nullptr};
    }
  }
  if (n < 2) return;
  // A good copy left out (another coding) leaves the place to the ledger.
  if (any_good && good == 0) return;
  DecideInput decide;
  decide.good = good;
  decide.rates = rates;
  CombineInput& in = decide.combine;
  in.copies = copies;
  in.count = n;
  in.coding = scan;
  in.coding.polarity = keep_inverted ? Polarity::inverted : Polarity::normal;
  in.coding.order = order_lsb ? BitOrder::lsb_first : BitOrder::msb_first;
  if (set.manifest != nullptr && block >= 0 && static_cast<std::uint64_t>(block) < set.manifest->size()) {
    in.has_expected_crc = true;
    in.expected_crc = (*set.manifest)[static_cast<std::size_t>(block)];
  }
  DecideResult result;
  decide_block(decide, result);
  if (result.outcome == DecideOutcome::undecided) return;
  // Without a good copy, only what combining rebuilt: two blocks its
  // search found are left unrebuilt, as they always were.
  if (good == 0 && result.combined.outcome != CombineOutcome::rebuilt) return;
  RebuiltBlock r;
  r.block = block;
  r.copies = static_cast<unsigned>(std::popcount(result.combined.copies_used));
  r.bits_changed = result.combined.outcome == CombineOutcome::rebuilt ? result.combined.bits_changed : 0;
  r.crc = result.crc;
  r.data = result.block;
  r.wrong = !(result.wrong < 1) ? CHANCE_ONE : result.wrong <= 0 ? 0 : static_cast<Chance>(result.wrong * 0x1p64);
  r.outcome = result.outcome;
  out.rebuilt(r);
}

template <class List>
DamagedStatus rebuild_from(const List& damaged, const CaptureSet& set, std::uint8_t* buf, RebuiltSink& out,
                           std::size_t& failed) {
  std::vector<CaptureReader> readers(set.names.size());
  std::size_t uses = 0;
  Batch batch;
  std::vector<float> soft;
  for (std::size_t i = 0; i < damaged.size();) {
    i = take_batch(damaged, i, set, batch);
    if (batch.copies.empty()) continue;
    if (!gather(set, readers, uses, buf, batch, failed)) return DamagedStatus::read_failed;
    for (std::size_t from = 0; from < batch.copies.size();) {
      std::size_t end = from;
      while (end < batch.copies.size() && batch.copies[end].block == batch.copies[from].block) ++end;
      combine_block(set, batch, from, end, soft, out);
      from = end;
    }
  }
  return DamagedStatus::ok;
}

}  // namespace

Chance rebuilt_wrong_chance(double miss, std::uint32_t candidates) {
  // The search's own bound on accepting a wrong block (docs/combining.md).
  const double wrong = miss * candidates * DAMAGED_PASS_CHANCE;
  if (!(wrong < 1)) return CHANCE_ONE;  // NaN too: nothing known, nothing promised
  return wrong <= 0 ? 0 : static_cast<Chance>(wrong * 0x1p64);
}

DamagedStatus rebuild_damaged(const GrowingList<CopyRecord>& damaged, const CaptureSet& set, std::uint8_t* buf,
                              RebuiltSink& out, std::size_t& failed) {
  return rebuild_from(damaged, set, buf, out, failed);
}

DamagedStatus rebuild_damaged(const std::vector<CopyRecord>& damaged, const CaptureSet& set, std::uint8_t* buf,
                              std::vector<RebuiltBlock>& out, std::size_t& failed) {
  // Room for every block that may be rebuilt, taken once: a list that
  // grew by doubling would copy its blocks over and over.
  std::size_t blocks = 0;
  for (std::size_t i = 0, end = 0; i < damaged.size(); i = end) {
    std::size_t spans = 0;
    for (end = i; end < damaged.size() && damaged[end].block == damaged[i].block; ++end) spans += has_span(damaged[end]);
    blocks += spans >= 2;
  }
  out.reserve(out.size() + blocks);
  struct Appended final : RebuiltSink {
    explicit Appended(std::vector<RebuiltBlock>& list) : list_(list) {}
    void rebuilt(const RebuiltBlock& block) override { list_.push_back(block); }
    std::vector<RebuiltBlock>& list_;
  } appended(out);
  return rebuild_from(damaged, set, buf, appended, failed);
}

}  // namespace braxel::check
