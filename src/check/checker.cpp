#include "check/checker.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "audio/demodulator.h"
#include "check/manifest.h"
#include "check/numbering.h"
#include "run_end.h"

namespace braxel::check {
namespace {

constexpr const char* MSG_NO_ROOM_TO_MERGE = "not enough memory to merge passes: check each capture on its own";
// What a merge that runs out of memory half way says of what did not fit.
constexpr const char* MSG_NO_ROOM_FOR_RECORDS =
    "not enough memory to merge passes: the records of their frames do not fit; check each capture on its own";
constexpr const char* MSG_NO_ROOM_TO_WRITE =
    "not enough memory to merge passes: the list of the copies chosen does not fit; check each capture on its own";
constexpr const char* MSG_NOT_TWICE = "cannot merge from a pipe or device, which cannot be read twice: ";

// Captures held open at once while the chosen copies are read again: each
// takes a file descriptor (a DOS file handle), of which a process has few.
// Another is closed first, and read again from its start if it is wanted
// again.
#ifndef BRAXCHK_OPEN_REPLAYS
#define BRAXCHK_OPEN_REPLAYS 16
#endif
constexpr std::size_t OPEN_REPLAYS = BRAXCHK_OPEN_REPLAYS;

// Standard output by the name POSIX systems give it, and the one device
// that may be both output and console, since it keeps nothing.  Elsewhere
// no file has these names, and an output is never found to be the console.
constexpr const char* STANDARD_OUTPUT = "/dev/stdout";
constexpr const char* NULL_DEVICE = "/dev/null";

bool is_console(const std::string& name) {
  if (platform::console_writes_to(name)) return true;
  return platform::same_file(name, STANDARD_OUTPUT) && !platform::same_file(name, NULL_DEVICE);
}

// The frames a capture of `length` bytes holds when it is all transmission
// on a clean line: a merge keeps a record of each.  A noisy capture may
// show more (damaged candidates between them); one with stretches without
// signal shows fewer, and is counted as if it had them all (BRAXCHK.EXE
// refuses it before the scan, rather than after a long one).  In 32 bits, at most MOST_FRAMES (more fit in no
// memory that can tell), as 16-bit builds have no 64-bit division.
constexpr std::uint32_t MOST_FRAMES = std::uint32_t{1} << 24;
std::uint32_t frames_in(std::uint64_t length, BitPacking packing) {
  static_assert(FRAME_BITS == 3 * 2048);
  const std::uint64_t bits = packing == BitPacking::unpacked ? length : length * 8;
  const std::uint64_t thirds = bits >> 11;
  return thirds >= 3 * std::uint64_t{MOST_FRAMES} ? MOST_FRAMES : static_cast<std::uint32_t>(thirds) / 3;
}

// Whether the memory the merge's lists go to (the record store) holds them
// for captures of `frames` frames each: a record of every frame, the
// copies chosen (a block each, as many as the longest capture has frames)
// and the copies wanted from each capture (as many as it has, at most),
// beside the summary's missing ranges (a piece of memory at least).  Said
// before the scan, where the build can tell (in BRAXCHK.EXE, the
// conventional memory DOS has left).
// A capture's input seen by the status line: each read may show it anew.
class StatusTap final : public ByteSource {
 public:
  StatusTap(ByteSource& in, void (*after)(void*), void* context) : in_(in), after_(after), context_(context) {}
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    const std::ptrdiff_t got = in_.read(buf, n);
    after_(context_);
    return got;
  }
  std::ptrdiff_t read_scattered(const Span* spans, std::size_t count) override {
    const std::ptrdiff_t got = in_.read_scattered(spans, count);
    after_(context_);
    return got;
  }

 private:
  ByteSource& in_;
  void (*after_)(void*);
  void* context_;
};

// Block numbers the status line keeps a bit for, at most (2 MB of them):
// past them a block counts as found.
constexpr std::int64_t STATUS_BLOCKS = std::int64_t{1} << 24;

bool merge_fits(const std::vector<std::uint32_t>& frames) {
  std::uint32_t total = 0, longest = 0;
  for (const std::uint32_t f : frames) total = std::min(total + f, MOST_FRAMES), longest = std::max(longest, f);
  std::vector<RecordStore::List> lists{{sizeof(CopyRecord), total}, {sizeof(CopyRecord), longest},
                                       {sizeof(BlockRange), 1}};
  for (const std::uint32_t f : frames) lists.push_back({sizeof(std::uint32_t), std::min(f, longest)});
  return RecordStore::room_for_lists(lists.data(), lists.size());
}

}  // namespace

const InputFiles Checker::PLATFORM_FILES;

CheckStatus check_status(const Summary& summary, std::uint64_t disagreements, bool length_fits) {
  if (!summary.any_good) return CHECK_NO_GOOD;
  // A good frame the manifest refutes counts as bad once other frames have
  // settled the numbering; only where no block came good is it a conflict.
  if (!summary.conflicts.empty() || (disagreements > 0 && summary.good == 0) || !length_fits)
    return CHECK_CONFLICT;
  if (!summary.complete()) return CHECK_INCOMPLETE;
  return summary.chances.total.unconfirmed() ? CHECK_UNCONFIRMED : CHECK_COMPLETE;
}

bool length_fits(const Summary& summary, std::uint64_t length) {
  return summary.blocks == 0 || (length >= summary.length_min() && length <= summary.length_max());
}

const char* Checker::out_of_memory_text() const {
  // The records of a merge are what outgrows a small memory (BRAXCHK.EXE's
  // conventional memory), and the message then says so.
  return merging_ ? merge_text_ : MSG_NO_MEMORY;
}

int Checker::fail(const char* text, const std::string* name, int status) {
  status_.erase();
  report_.error(text, name, status);
  report_.flush();
  return finish_run(console_, nullptr, status);
}

// Every input opened before any is read, so that a run that cannot have
// one reads nothing.  Only the first capture (the output is begun beside
// it, and never written over in place from it) and those that cannot be
// opened again stay open until they are read: a process has few file
// descriptors, and a merge may have more captures.
int Checker::open_files() {
  // Several captures merged into an output are read twice.
  const bool read_twice = o_.have_output && o_.captures.size() > 1;
  inputs_.resize(o_.captures.size());
  recordings_.assign(o_.captures.size(), nullptr);
  live_.assign(o_.captures.size(), 0);
  scans_.assign(o_.captures.size(), o_.scan);
  std::vector<std::uint32_t> frames(o_.captures.size());  // frames_in() of each
  for (std::size_t c = 0; c < o_.captures.size(); ++c) {
    const std::string& name = o_.captures[c];
    auto input = files_.open(name);
    if (!input) return fail("cannot open capture ", name, EXIT_NOT_FOUND);
    // A recording or soft decisions are read twice as the files they are.
    const bool again = readable_again(*input);
    live_[c] = again ? 0 : 1;
    if (again && !o_.audio) frames[c] = frames_in(input->length(), o_.scan.packing);
    input = captures_.wrap(std::move(input), &recordings_[c]);
    // A recording's header is read as it opens: one that cannot be read
    // ends the run before the output is touched.
    if (recordings_[c] != nullptr && recordings_[c]->failed()) return unreadable(c);
    if (!again && read_twice) return fail(MSG_NOT_TWICE, name, EXIT_READ_FAILED);
    if (c == 0 || !again) {
      inputs_[c] = std::move(input);
    } else {
      recordings_[c] = nullptr;  // opened again when it is read
    }
  }
  if (o_.have_manifest) {
    auto listing = files_.open(o_.manifest);
    if (!listing) return fail("cannot open manifest ", o_.manifest, EXIT_NOT_FOUND);
    switch (read_manifest(*listing, crcs_)) {
      case ManifestStatus::ok: break;
      case ManifestStatus::read_failed: return fail("cannot read manifest ", o_.manifest, EXIT_READ_FAILED);
      case ManifestStatus::not_a_listing:
        return fail("no CRC= line in manifest ", o_.manifest, EXIT_NOT_FOUND);
      case ManifestStatus::no_memory: return fail("not enough memory for manifest ", o_.manifest, EXIT_NO_MEMORY);
    }
    // The summary's missing ranges need room beside it: a manifest that
    // took the last of it could be checked against no frame.
    const RecordStore::List ranges{sizeof(BlockRange), 1};
    if (!RecordStore::room_for_lists(&ranges, 1))
      return fail("not enough memory for manifest ", o_.manifest, EXIT_NO_MEMORY);
  }
  if (o_.have_output) {
    for (const std::string& name : o_.captures)
      if (!is_standard_input(name) && platform::same_file(name, o_.output))
        return fail("-o names a capture, not written over: ", o_.output, EXIT_CREATE_FAILED);
    if (o_.have_manifest && platform::same_file(o_.manifest, o_.output))
      return fail("-o names the manifest, not written over: ", o_.output, EXIT_CREATE_FAILED);
    // The rebuilt data would land among the report's lines.
    if (is_console(o_.output))
      return fail("-o names the console, where the report goes: ", o_.output, EXIT_CREATE_FAILED);
  }
  // Said before any frame is read or the output touched, rather than by
  // running out of memory half way (the manifest has taken its share).
  if (o_.captures.size() > 1 && !merge_fits(frames))
    return fail(MSG_NO_ROOM_TO_MERGE, nullptr, EXIT_NO_MEMORY);
  return o_.have_output ? open_output(inputs_.front().get()) : EXIT_DONE;
}

// The output file begun (again), its old content kept until commit().
int Checker::open_output(const platform::InputFile* input) {
  output_ = platform::create_output(o_.output, input);
  if (!output_) return fail("cannot create ", o_.output, EXIT_CREATE_FAILED);
  rebuilt_ = std::make_unique<Rebuilt>(*output_, o_.have_length, o_.length);
  return EXIT_DONE;
}

// Blocks a ledger may hold: the manifest's, or any number without one.
std::int64_t Checker::block_limit() const {
  return o_.have_manifest ? static_cast<std::int64_t>(crcs_.size()) : -1;
}

// The file's blocks, `seen` of them among the frames: the manifest's count,
// or as many as the frames and --length show.
std::int64_t Checker::block_count(std::int64_t seen) const {
  if (o_.have_manifest) return static_cast<std::int64_t>(crcs_.size());
  std::int64_t n = seen;
  if (o_.have_length && o_.length > 0) n = std::max(n, static_cast<std::int64_t>(frame_count(o_.length)));
  return n;
}

void Checker::start_merge() {
  merging_ = true;
  merge_text_ = MSG_NO_ROOM_FOR_RECORDS;
  merge_ = std::make_unique<MergeLedger>(block_limit());
}

// A bad frame whose block, as received, has the manifest's CRC for its
// place: only its CRC field can have been hit.  A block hit as well passes
// this one time in 65,536, as a damaged frame passes its own CRC
// (DAMAGED_PASS_SHIFT).
bool Checker::crc_field_alone_hit(const PlacedFrame& p) const {
  const ScannedFrame& f = p.frame;
  if (!o_.have_manifest || f.good || !f.complete || !p.placed || p.block < 0 ||
      static_cast<std::uint64_t>(p.block) >= crcs_.size())
    return false;
  return crc_field_only_hit(f.data.data(), crcs_[static_cast<std::size_t>(p.block)]);
}

void Checker::placed(const PlacedFrame& frame) {
  fill_.add(frame.frame);
  const Chance rate = line_error_rate(fill_.wrong(), fill_.known(), frame.frame.coding);
  if (!crc_field_alone_hit(frame)) {
    take(frame, frame, false, rate);
    return;
  }
  // The one repair a single damaged copy gets: taken as the good copy it is
  // (a copy made only then: most frames pass through untouched).
  mended_ = frame.frame;
  mended_.good = true;
  mended_.crc_found = mended_.crc_computed;
  PlacedFrame mended{mended_, frame.block, frame.ordinal, false};
  mended.placed = frame.placed;
  mended.after_break = frame.after_break;
  mended.lost_bits = frame.lost_bits;
  mended.open_offsets = frame.open_offsets;
  take(frame, mended, true, rate);
}

void Checker::unconfirmed(std::int64_t block, unsigned copies, Chance chance) {
  mark(marks_.unconfirmed, block);
  report_.unconfirmed(block, copies, chance);
}

// `frame` as found to the report, and `p` (the same, or mended) to the
// ledger, the line's error rate around it `rate`.
void Checker::take(const PlacedFrame& frame, const PlacedFrame& p, bool mend, Chance rate) {
  if (rereading_) {
    merge_->take(p, capture_);
    return;
  }
  // One capture streamed has a copy of each block: the chance that this one
  // is wrong, if it is good, is its block's, and is reported with it.  A
  // merge weighs the copies that agree at its end, and says so there.
  const bool streaming = !merge_;
  const Chance wrong = streaming && p.frame.good ? copy_wrong_chance(rate) : 0;
  const std::int64_t limit = block_limit();
  if (streaming && p.frame.good && p.placed && !p.disagrees && p.block >= 0 && (limit < 0 || p.block < limit)) {
    streamed_chances_.add(wrong);
    if (wrong > UNCONFIRMED_ABOVE) mark(marks_.unconfirmed, p.block);
  }
  std::uint32_t ms = 0;
  const RecordingClock* clock = AUDIO_CAPTURES ? recordings_[capture_] : nullptr;
  double seconds = 0;
  const bool timed = clock != nullptr && clock->seconds_at(frame.frame.bit_offset, seconds);
  if (timed) ms = static_cast<std::uint32_t>(seconds * 1000.0 + 0.5);
  status_.erase();
  report_.frame(o_.captures[capture_], o_.scan.packing, frame, timed ? &ms : nullptr,
                streaming && frame.frame.good ? &wrong : nullptr);
  if (mend) {
    ++crc_field_mended_;
    mark(marks_.rebuilt, frame.block);
    report_.rebuilt(o_.captures[capture_], frame.block, 1, 0, frame.frame.crc_computed, wrong);
  }
  // A failed flush is the console's failure, found again at the end.
  if (flush_each_frame_ && report_.flush()) console_.flush();
  count(p);
  show_status();
  if (frame.disagrees) ++disagreements_;
  if (merge_) {
    merge_->take(p, capture_);
  } else if (stream_ && !out_of_order_ && !write_failed_) {
    // Nothing more goes to an output that has refused a write.
    switch (stream_->take(p)) {
      case StreamLedger::Take::ok: break;
      case StreamLedger::Take::out_of_order: out_of_order_ = true; break;
      case StreamLedger::Take::write_failed: write_failed_ = true; break;
    }
  }
}

// The frame `p` (as the ledger takes it) in the status line's counts.
void Checker::count(const PlacedFrame& p) {
  if (!status_.on()) return;
  if (!p.frame.good) {
    ++counts_.bad;
    return;
  }
  ++counts_.good;
  if (!p.placed || p.block < 0) return;
  last_block_ = std::max(last_block_, p.block);
  if (p.block >= STATUS_BLOCKS) return;
  const auto block = static_cast<std::size_t>(p.block);
  if (block >= good_blocks_.size()) good_blocks_.resize(std::max(block + 1, 2 * good_blocks_.size()));
  if (!good_blocks_[block]) good_blocks_[block] = 1, ++good_block_count_;
}

void Checker::show_status() {
  if (!status_.on()) return;
  const std::uint64_t counted = static_cast<std::uint64_t>(std::min(last_block_ + 1, STATUS_BLOCKS));
  counts_.missing = counted - std::min(counted, good_block_count_);
  const Recording* recording = recordings_[capture_];
  const SignalReading signal = recording != nullptr ? recording->signal() : SignalReading{};
  status_.update(o_.captures[capture_], counts_, recording != nullptr ? &signal : nullptr);
}

// The first reading of every capture, one open at a time.
int Checker::read_captures() {
  if (o_.captures.size() == 1) {
    stream_ = std::make_unique<StreamLedger>(rebuilt_.get(), block_limit());
  } else {
    start_merge();
  }
  for (std::size_t c = 0; c < o_.captures.size(); ++c) {
    const int status = read_capture(c);
    if (status != EXIT_DONE) return status;
  }
  return EXIT_DONE;
}

// Capture `c` through its numbering into the ledger, and closed.
int Checker::read_capture(std::size_t c) {
  const std::string& name = o_.captures[c];
  std::unique_ptr<platform::InputFile> input = std::move(inputs_[c]);
  if (!input) input = captures_.wrap(files_.open(name), &recordings_[c]);
  if (!input) return fail("cannot open capture ", name, EXIT_NOT_FOUND);
  if (c == 0 && !rereading_) first_readable_again_ = readable_again(*input);
  capture_ = static_cast<std::uint16_t>(c);
  fill_.clear();
  BlockNumbering numbering(o_.have_manifest ? &crcs_ : nullptr, *this);
  LineCoding coding;
  bool coded = false;
  // On a terminal each line shows at once, the status line erased around it.
  flush_each_frame_ = !rereading_ && (live_[c] || status_.on());
  StatusTap tap(*input, [](void* checker) { static_cast<Checker*>(checker)->show_status(); }, this);
  ByteSource& source = status_.on() && !rereading_ ? static_cast<ByteSource&>(tap) : *input;
  if (!scan_capture(source, scans_[c], numbering, buf_->get(), &coding, &coded, &write_failed_))
    return unreadable(c);
  // As braxel: the first write the output refuses ends the run.
  if (write_failed_) return fail("cannot write ", o_.output, EXIT_WRITE_FAILED);
  if (scans_[c].find_coding && coded) {
    // Read again (a merge, the copies chosen) in the coding found.
    scans_[c].coding = coding;
    scans_[c].find_coding = false;
    // A build that takes the coding as given found none of its own.
    if (!rereading_ && scanner_finds_coding()) report_.coding(name, coding);
  }
  numbering.finish();
  audio::DemodStats stats;
  if (AUDIO_CAPTURES && !rereading_ && recordings_[c] != nullptr && recordings_[c]->demod_stats(stats))
    report_.recording(name, stats);
  recordings_[c] = nullptr;  // closed with `input`
  return EXIT_DONE;
}

// Ends the run on capture `c`, which could not be read: with what made a
// recording unreadable, where that is known.
int Checker::unreadable(std::size_t c) {
  const Recording* recording = AUDIO_CAPTURES ? recordings_[c] : nullptr;
  if (recording == nullptr || recording->refusal().empty())
    return fail("cannot read capture ", o_.captures[c], EXIT_READ_FAILED);
  return fail("cannot read capture ", o_.captures[c] + ": " + recording->refusal(), EXIT_READ_FAILED);
}

// One capture whose blocks did not come in order: read once more, not
// reported again, into a merge ledger, and the output started over.
int Checker::reread_into_merge() {
  stream_.reset();
  start_merge();
  rereading_ = true;
  // The merge weighs the good blocks again.
  marks_.unconfirmed.clear();
  // Opening a pipe again would wait for another writer, or find its end.
  if (!first_readable_again_) return fail(MSG_NOT_TWICE, o_.captures.front(), EXIT_READ_FAILED);
  const int status = read_capture(0);
  if (status != EXIT_DONE) return status;
  if (!output_) return EXIT_DONE;
  rebuilt_.reset();
  output_.reset();
  return open_output(nullptr);
}

#if BRAXCHK_COMBINE
namespace {

// `n` in decimal at `out`; gives the end.
char* put_decimal(char* out, std::uint64_t n) {
  char digits[20];
  std::size_t k = 0;
  do digits[k++] = static_cast<char>('0' + n % 10); while ((n /= 10) != 0);
  while (k > 0) *out++ = digits[--k];
  return out;
}

char* put_text(char* out, const char* text) {
  while (*text != 0) *out++ = *text++;
  return out;
}

}  // namespace

// Said before combining starts, as nothing may be made once the memory has
// run out: which copies, and how many, did not fit.
template <class List>
void Checker::name_copies_combined(const List& copies) {
  std::uint64_t blocks = 0;
  std::int64_t last = 0;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::int64_t block = copies[i].block;
    blocks += i == 0 || block != last;
    last = block;
  }
  char* at = put_text(combine_text_, "not enough memory to combine damaged copies: ");
  at = put_decimal(at, copies.size());
  at = put_text(at, " copies of ");
  at = put_decimal(at, blocks);
  at = put_text(at, " block(s) and the blocks rebuilt from them do not fit; check fewer captures at once");
  *at = 0;
  merge_text_ = combine_text_;
}

// Recordings read as the soft decisions of their line bits.
class RecordingLines final : public InputFiles {
 public:
  RecordingLines(const InputFiles& files, std::uint16_t channel) : files_(files), channel_(channel) {}
  std::unique_ptr<platform::InputFile> open(const std::string& name) const override {
    auto file = files_.open(name);
    if (!file) return file;
    return as_recording(std::move(file), nullptr, channel_);
  }

 private:
  const InputFiles& files_;
  std::uint16_t channel_;
};

// The blocks `copies` (in block order) combine into, given to `out`.
// Soft decisions are combined as they stand in their files, or as the
// demodulator gives them: their sizes say which bits are least sure.
template <class List, class Out>
int Checker::combine(const List& copies, Out& out) {
  std::size_t failed = 0;
  name_copies_combined(copies);
  const RecordingLines recordings(files_, o_.channel);
  const InputFiles& lines = o_.soft ? files_ : o_.audio ? recordings : static_cast<const InputFiles&>(captures_);
  const LineForm form = o_.soft ? o_.soft_form : o_.audio ? LineForm::soft_s8 : LineForm{o_.scan.packing};
  const CaptureSet set{o_.captures, lines, form, scans_, o_.have_manifest ? &crcs_ : nullptr};
  // A list of blocks is filled as a sink would be.
  struct Appended final : RebuiltSink {
    explicit Appended(GrowingList<RebuiltBlock>& to) : list(to) {}
    void rebuilt(const RebuiltBlock& block) override { append(list, block); }
    GrowingList<RebuiltBlock>& list;
  };
  DamagedStatus done;
  if constexpr (std::is_base_of_v<RebuiltSink, Out>) {
    done = rebuild_damaged(copies, set, buf_->get(), out, failed);
  } else {
    Appended appended(out);
    done = rebuild_damaged(copies, set, buf_->get(), appended, failed);
  }
  if (done != DamagedStatus::ok)
    return fail("cannot read capture ", o_.captures[failed], EXIT_READ_FAILED);
  return EXIT_DONE;
}
#endif

// Stands for a block combined from damaged copies among the chosen ones:
// its ordinal is its place in rebuilt_blocks_.
constexpr std::uint16_t REBUILT_CAPTURE = 0xFFFF;

// The blocks with only damaged copies, rebuilt where their copies allow,
// counted good in `summary` and put among the `chosen` copies.
int Checker::combine_damaged(const GrowingList<CopyRecord>& damaged, Summary& summary,
                             GrowingList<CopyRecord>& chosen) {
#if !BRAXCHK_COMBINE
  (void)damaged, (void)summary, (void)chosen;
  return EXIT_DONE;
#else
  // Each block as it is rebuilt: reported, counted, its bytes kept for the
  // writing, and its copy record, in block order, for the chosen.
  GrowingList<CopyRecord> added;
  struct Taken final : RebuiltSink {
    Checker& checker;
    Summary& summary;
    GrowingList<CopyRecord>& added;
    Taken(Checker& c, Summary& s, GrowingList<CopyRecord>& a) : checker(c), summary(s), added(a) {}
    void rebuilt(const RebuiltBlock& b) override {
      checker.report_.rebuilt(std::string(), b.block, b.copies, b.bits_changed, b.crc, b.wrong);
      checker.mark(checker.marks_.rebuilt, b.block);
      if (b.wrong > UNCONFIRMED_ABOVE) checker.mark(checker.marks_.unconfirmed, b.block);
      summary.chances.add(b.wrong);
      ++summary.combined;
      summary.any_good = true;  // a capture without a whole frame can still give the file
      CopyRecord r{};
      r.block = b.block;
      r.ordinal = static_cast<std::uint32_t>(checker.rebuilt_data_.size());
      r.capture = REBUILT_CAPTURE;
      r.good = true;
      r.end = static_cast<std::int16_t>(block_end(b.data.data()));
      append(checker.rebuilt_data_, b.data);
      append(added, r);
      if (b.block == summary.blocks - 1) summary.last_block_end = r.end;
    }
  } taken(*this, summary, added);
  const int status = combine(damaged, taken);
  if (status != EXIT_DONE) return status;
  if (added.empty()) return EXIT_DONE;
  summary.found(added);
  // Both in block order, and no block in both (those rebuilt had no good
  // copy): merged, read and written forward.
  GrowingList<CopyRecord> merged;
  for (std::size_t i = 0, k = 0; i < chosen.size() || k < added.size();) {
    const bool from_chosen = k == added.size() || (i < chosen.size() && chosen[i].block <= added[k].block);
    append(merged, from_chosen ? chosen[i++] : added[k++]);
  }
  chosen = std::move(merged);
  return EXIT_DONE;
#endif
}

// The good blocks still to decide (unconfirmed with damaged copies beside,
// or with good copies that differ), each from all of its copies: the block
// that best explains them is kept (a good copy they refute loses to the
// block they support), with the chance that it is wrong from how well the
// others explain them.  Good copies the copies cannot tell apart stay a
// conflict; a place no decision was made for keeps what the ledger found.
int Checker::weigh_places(const Weighing& weighing, Summary& summary, GrowingList<CopyRecord>& chosen) {
#if !BRAXCHK_COMBINE
  (void)weighing, (void)summary, (void)chosen;
  return EXIT_DONE;
#else
  GrowingList<RebuiltBlock> decided;
  const int status = combine(weighing.copies, decided);
  if (status != EXIT_DONE) return status;
  std::size_t d = 0;
  RebuiltBlock at;  // decided[d], read out of the list
  for (const UnconfirmedBlock& u : weighing.blocks) {
    while (d < decided.size() && decided[d].block < u.block) ++d;
    const RebuiltBlock* r = d < decided.size() && (at = decided[d]).block == u.block ? &at : nullptr;
    if (r == nullptr || r->outcome == DecideOutcome::conflict) {
      if (u.differ) summary.conflicts.push_back(u.conflict);
      if (!u.differ && u.chance > UNCONFIRMED_ABOVE) unconfirmed(u.block, u.copies, u.chance);
      continue;
    }
    summary.chances.replace(u.chance, r->wrong);
    const CopyRecord kept = chosen[u.chosen];
    if (r->crc != kept.crc || block_hash(r->data.data()) != kept.hash) take_decided(*r, u.chosen, summary, chosen);
    if (r->wrong > UNCONFIRMED_ABOVE) unconfirmed(u.block, u.copies, r->wrong);
  }
  return EXIT_DONE;
#endif
}

#if BRAXCHK_COMBINE
// Block `r`, decided against the good copy kept at `at` among the chosen:
// written from what the decision gave, and reported and counted as rebuilt.
void Checker::take_decided(const RebuiltBlock& r, std::size_t at, Summary& summary, GrowingList<CopyRecord>& chosen) {
  report_.rebuilt(std::string(), r.block, r.copies, r.bits_changed, r.crc, r.wrong);
  mark(marks_.rebuilt, r.block);
  CopyRecord c{};
  c.block = r.block;
  c.ordinal = static_cast<std::uint32_t>(rebuilt_data_.size());
  c.capture = REBUILT_CAPTURE;
  c.good = true;
  c.crc = r.crc;
  c.hash = block_hash(r.data.data());
  c.end = static_cast<std::int16_t>(block_end(r.data.data()));
  append(rebuilt_data_, r.data);
  ++summary.combined;
  set_at(chosen, at, c);
  if (r.block == summary.blocks - 1) summary.last_block_end = c.end;
}
#endif

// The chosen good copies, read again from their captures, in block order,
// each checked against the copy the first reading chose.  Kept out of
// run(): inlined there, it and what it calls take more of BRAXCHK.EXE's
// one code segment.
[[gnu::noinline]] int Checker::write_merged(const GrowingList<CopyRecord>& chosen) {
  std::vector<GrowingList<std::uint32_t>> wanted(o_.captures.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const CopyRecord r = chosen[i];
    if (r.capture != REBUILT_CAPTURE) append(wanted[r.capture], r.ordinal);
  }
  std::vector<std::unique_ptr<Replay>> replays;
  for (std::size_t c = 0; c < wanted.size(); ++c) {
    sort_list(wanted[c], [](std::uint32_t a, std::uint32_t b) { return a < b; });
    replays.push_back(std::make_unique<Replay>(captures_, o_.captures[c], scans_[c], std::move(wanted[c])));
  }
  std::array<std::uint8_t, BLOCK_LEN> block;
  std::int64_t next = 0;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const CopyRecord r = chosen[i];
#if BRAXCHK_COMBINE
    if (r.capture == REBUILT_CAPTURE) {
      const BlockBytes data = rebuilt_data_[r.ordinal];
      if (!rebuilt_->zero_blocks(r.block - next) || !rebuilt_->write(data.data(), BLOCK_LEN))
        return fail("cannot write ", o_.output, EXIT_WRITE_FAILED);
      next = r.block + 1;
      continue;
    }
#endif
    Replay& replay = *replays[r.capture];
    if (!replay.is_open()) {
      // Room for one more: the capture that gave a copy longest ago closed.
      std::size_t open = 0;
      Replay* oldest = nullptr;
      for (const auto& p : replays) {
        if (!p->is_open()) continue;
        ++open;
        if (oldest == nullptr || p->last_use < oldest->last_use) oldest = p.get();
      }
      if (open >= OPEN_REPLAYS) oldest->close();
    }
    if (!rebuilt_->zero_blocks(r.block - next)) return fail("cannot write ", o_.output, EXIT_WRITE_FAILED);
    if (!replay.fetch(r.ordinal, block.data(), buf_->get()) || block_hash(block.data()) != r.hash)
      return fail("a capture changed while it was read: ", o_.captures[r.capture], EXIT_READ_FAILED);
    if (!rebuilt_->write(block.data(), BLOCK_LEN)) return fail("cannot write ", o_.output, EXIT_WRITE_FAILED);
    replay.last_use = i;
    next = r.block + 1;
  }
  return EXIT_DONE;
}

// As braxel's: every line must have reached the console before the new
// file takes the old one's place.
int Checker::put_output_in_place(CheckStatus check) {
  if (!report_.flush() || !console_.flush()) return EXIT_CONSOLE_FAILED;
  switch (output_->commit()) {
    case platform::CommitStatus::ok: break;
    case platform::CommitStatus::close_failed: return fail("cannot close ", o_.output, EXIT_CLOSE_FAILED);
    case platform::CommitStatus::replace_failed:
      return fail("cannot put the new file in place: ", o_.output, EXIT_REPLACE_FAILED);
  }
  return finish_run(console_, nullptr, check);
}

// What comes before the summary, about the whole file: what each pass of
// a merge gave, and the map.
void Checker::report_whole_check(const Summary& summary) {
  if (!REPORT_VIEWS) return;
  if (o_.captures.size() > 1) {
    for (std::size_t c = 0; c < o_.captures.size(); ++c)
      report_.capture_blocks(o_.captures[c], c < summary.by_capture.size() ? summary.by_capture[c] : CaptureBlocks{},
                             summary.blocks);
  }
  if (o_.map) report_.map(summary, std::move(marks_));
}

int Checker::run() {
  report_.set_quiet(o_.quiet);
  report_.set_columns(platform::console_columns());
  int status = open_files();
  if (status != EXIT_DONE) return status;
  buf_ = std::make_unique<IoBuffer>(CAPTURE_READ_LEN);
  report_.finding_coding(o_.scan.find_coding && scanner_finds_coding());
  report_.taking_plain(o_.scan.find_coding && !scanner_finds_coding());
  status_ = StatusLine(platform::error_is_terminal());
  // The first interrupt ends the reading as the recordings' end would: a
  // user stops a live pass with Ctrl-C and still gets its report and file.
  platform::stop_reading_on_interrupt(true);
  status = read_captures();
  platform::stop_reading_on_interrupt(false);
  status_.erase();
  if (status != EXIT_DONE) return status;
  if (out_of_order_) {
    status = reread_into_merge();
    if (status != EXIT_DONE) return status;
  }

  Summary summary;
  GrowingList<CopyRecord> chosen;
  if (stream_) {
    if (!stream_->finish(block_count(stream_->seen_blocks()), summary)) write_failed_ = true;
    summary.chances = streamed_chances_;
  } else {
    if (BRAXCHK_ALIGN_PASSES && !o_.have_manifest)
      for (const PassShift& p : merge_->align_passes()) report_.renumbered(o_.captures[p.capture], p.shift, p.unplaced);
#if BRAXCHK_COMBINE
    GrowingList<CopyRecord> damaged;
    Weighing weighing;
    merge_->finish(block_count(merge_->seen_blocks()), summary, chosen, &damaged, this, &weighing);
    merge_.reset();
    // Decided first: the places of the chosen copies move once combining
    // adds its blocks among them.
    status = weigh_places(weighing, summary, chosen);
    if (status != EXIT_DONE) return status;
    status = combine_damaged(damaged, summary, chosen);
    if (status != EXIT_DONE) return status;
    release_list(damaged);
#else
    // The lists of copies to combine are not even made.
    merge_->finish(block_count(merge_->seen_blocks()), summary, chosen, nullptr, this, nullptr);
    merge_.reset();
#endif
  }
  summary.crc_field_mended = crc_field_mended_;
  summary.combining = COMBINES;
  for (const Conflict& c : summary.conflicts)
    report_.conflict(o_.captures[c.capture], o_.captures[c.other_capture], c.block);

  const bool fits = !o_.have_length || length_fits(summary, o_.length);
  if (!fits) report_.length_conflict(o_.length, summary);
  const CheckStatus check = check_status(summary, disagreements_, fits);
  const bool keep = output_ && keeps_output(check);
  if (keep && !write_failed_ && !stream_) {
    merge_text_ = MSG_NO_ROOM_TO_WRITE;
    status = write_merged(chosen);
    if (status != EXIT_DONE) return status;
  }
  if (keep && (write_failed_ || !rebuilt_->finish())) return fail("cannot write ", o_.output, EXIT_WRITE_FAILED);

  report_whole_check(summary);
  report_.summary(summary, disagreements_, o_.captures.size(), check);
  if (keep) return put_output_in_place(check);
  output_.reset();
  return finish_run(console_, nullptr, report_.flush() ? int{check} : int{EXIT_CONSOLE_FAILED});
}

}  // namespace braxel::check
