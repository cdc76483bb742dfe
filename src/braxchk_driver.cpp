#include "braxchk_driver.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "check/ledger.h"
#include "check/manifest.h"
#include "check/numbering.h"
#include "check/report.h"
#include "frame/frame_scanner.h"
#include "platform/platform.h"

#ifndef BRAXEL_VERSION
#error "BRAXEL_VERSION must come from the build"
#endif
// Capture bytes read at a time, and output bytes gathered before a write.
#ifndef BRAXCHK_READ_LEN
#define BRAXCHK_READ_LEN (256 * 1024)
#endif
#ifndef BRAXCHK_WRITE_LEN
#define BRAXCHK_WRITE_LEN (128 * 1024)
#endif

namespace braxel::check {
namespace {

constexpr std::size_t READ_LEN = BRAXCHK_READ_LEN;
constexpr std::size_t WRITE_LEN = BRAXCHK_WRITE_LEN;
// More sync errors than this turn up by chance in every few hundred bits.
constexpr unsigned MAX_SYNC_ERRORS_LIMIT = 8;

// Memory for reads and writes that starts on a cache-line boundary: the
// kernel copies to and from memory that does not at up to a third of the
// speed (384 MiB read from tmpfs into a buffer 16 bytes off a line: 0.20 s
// against 0.07 s; AMD EPYC, 15 vCPU, 2026-12-23), and new[] gives no such
// promise.
class IoBuffer {
 public:
  explicit IoBuffer(std::size_t size) : store_(new std::uint8_t[size + LINE]) {}
  std::uint8_t* get() const {
    const auto misfit = reinterpret_cast<std::uintptr_t>(store_.get()) % LINE;
    return store_.get() + (misfit == 0 ? 0 : LINE - misfit);
  }

 private:
  static constexpr std::size_t LINE = 64;
  std::unique_ptr<std::uint8_t[]> store_;
};

constexpr const char* USAGE = "usage: braxchk [OPTIONS] CAPTURE...\n";
constexpr const char* HELP_HEAD =
    "Checks captures of braxel's send.dat frames and rebuilds the sent file.\n"
    "\n"
    "  -o FILE              rebuild the sent data into FILE\n"
    "  --length N           cut the rebuilt file to N bytes\n"
    "  --manifest LOG       braxel's console output for the sent file\n"
    "  --descramble         undo the G3RUH scrambler first\n"
    "  --lsb-first          capture bytes hold the line bits lsb first\n"
    "  --unpacked           each capture byte holds one line bit in its low bit\n"
    "  --nrzi               undo NRZI (a 0 is a change of level), after descrambling\n"
    "  --max-sync-errors N  sync bit errors accepted (default 3, at most 8)\n"
    "  --json               JSON Lines on standard output instead of text\n"
    "  -h, --help           show this help\n";
constexpr const char* HELP_SLASH = "  /?                   the same\n";
constexpr const char* HELP_TAIL =
    "  --version            show the version\n"
    "\n"
    "Exit status: 0 complete, 1 incomplete, 2 no good frame, 3 conflict,\n"
    "35 usage, 20 a file cannot be opened, 40-46 and 255 output or console failure.\n";

struct Options {
  std::vector<std::string> captures;
  std::string output;
  bool have_output = false;
  std::uint64_t length = 0;
  bool have_length = false;
  std::string manifest;
  bool have_manifest = false;
  ScanOptions scan;
  bool json = false;
  bool help = false;
  bool version = false;
  // The first usage error (null if none), and the argument it is about.
  const char* error = nullptr;
  std::string error_arg;
};

// The console and the report of the run going on, for out_of_memory().
platform::Console* g_console = nullptr;
bool g_json = false;
const Report* g_report = nullptr;

// Whether this build's memory holds a merge of several passes: BRAXCHK.EXE's
// heap holds one capture's ledger, which streams, and the records of a merge
// of a few dozen frames at most.
#ifndef BRAXCHK_MERGE_FITS
#define BRAXCHK_MERGE_FITS 1
#endif
constexpr bool MERGE_FITS = BRAXCHK_MERGE_FITS != 0;
constexpr const char* MSG_NO_ROOM_TO_MERGE = "not enough memory to merge passes: check each capture on its own";

// Set once the run merges passes (several captures, or one whose block
// numbers go backwards): the records of a merge are what outgrows a small
// memory (BRAXCHK.EXE's heap), and the message then says so.
bool g_merging = false;

bool parse_number(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

enum class Opt {
  output, length, manifest, max_sync_errors,  // these take a value
  descramble, nrzi, lsb_first, unpacked, json, help, version,
};

struct OptName {
  const char* name;
  Opt opt;
};

constexpr OptName OPTIONS[] = {
    {"-o", Opt::output},          {"--length", Opt::length},  {"--manifest", Opt::manifest},
    {"--max-sync-errors", Opt::max_sync_errors},              {"--descramble", Opt::descramble},
    {"--nrzi", Opt::nrzi},        {"--lsb-first", Opt::lsb_first},
    {"--unpacked", Opt::unpacked}, {"--json", Opt::json},     {"-h", Opt::help},
    {"--help", Opt::help},        {"--version", Opt::version},
};

// The option `arg` names; false if none.
bool find_option(const std::string& arg, Opt& opt) {
  for (const OptName& o : OPTIONS) {
    if (arg == o.name) {
      opt = o.opt;
      return true;
    }
  }
  return false;
}

// Reads the arguments; a usage error is kept in `error` and the rest still
// read, so that --json applies to the message too.
Options parse(const std::vector<std::string>& args) {
  Options o;
  const auto fail = [&o](const char* message, const std::string& arg) {
    if (o.error != nullptr) return;
    o.error = message;
    o.error_arg = arg;
  };
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string arg = args[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      if (!options_end && arg == "/?" && platform::slash_question_asks_for_help()) {
        o.help = true;
      } else {
        o.captures.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // "--name=value" for the long options that take a value.
    std::string value;
    bool inline_value = false;
    const std::size_t eq = arg.find('=');
    if (arg[1] == '-' && eq != std::string::npos) {
      value.assign(arg.c_str() + eq + 1);
      arg.resize(eq);
      inline_value = true;
    }
    Opt opt;
    if (!find_option(arg, opt)) {
      fail("unknown option ", arg);
      continue;
    }
    const bool takes_value = opt <= Opt::max_sync_errors;
    if (inline_value && !takes_value) {
      fail("option takes no value: ", arg);
      continue;
    }
    if (takes_value && !inline_value) {
      if (i + 1 >= args.size()) {
        fail("option needs a value: ", arg);
        continue;
      }
      value = args[++i];
    }
    std::uint64_t n = 0;
    switch (opt) {
      case Opt::output:
      case Opt::manifest:
        if (value.empty()) fail("option needs a file name: ", arg);
        (opt == Opt::output ? o.have_output : o.have_manifest) = !value.empty();
        (opt == Opt::output ? o.output : o.manifest) = value;
        break;
      case Opt::length:
        o.have_length = parse_number(value, o.length);
        if (!o.have_length) fail("bad number for --length: ", value);
        break;
      case Opt::max_sync_errors:
        if (!parse_number(value, n) || n > MAX_SYNC_ERRORS_LIMIT) {
          fail("bad number for --max-sync-errors (0 to 8): ", value);
        } else {
          o.scan.max_sync_errors = static_cast<unsigned>(n);
        }
        break;
      case Opt::descramble: o.scan.descramble = true; break;
      case Opt::nrzi: o.scan.nrzi = true; break;
      case Opt::lsb_first:
      case Opt::unpacked: {
        const BitPacking packing = opt == Opt::lsb_first ? BitPacking::lsb_first : BitPacking::unpacked;
        if (o.scan.packing != BitPacking::msb_first && o.scan.packing != packing)
          fail("--lsb-first and --unpacked exclude each other", "");
        o.scan.packing = packing;
        break;
      }
      case Opt::json: o.json = true; break;
      case Opt::help: o.help = true; break;
      case Opt::version: o.version = true; break;
    }
  }
  if (!o.help && !o.version && o.captures.empty()) fail("no capture given", "");
  return o;
}

// The rebuilt file on its way out: gathered into large writes, and cut or
// filled with zeros to a given length.
class Rebuilt final : public ByteSink {
 public:
  Rebuilt(ByteSink& out, bool cut, std::uint64_t length)
      : out_(out), cut_(cut), length_(length), buf_(WRITE_LEN) {}

  bool write(const std::uint8_t* data, std::size_t n) override {
    if (cut_) {
      if (written_ >= length_) return true;
      if (n > length_ - written_) n = static_cast<std::size_t>(length_ - written_);
    }
    written_ += n;
    while (n > 0) {
      const std::size_t take = std::min(n, WRITE_LEN - used_);
      std::memcpy(buf_.get() + used_, data, take);
      used_ += take;
      data += take;
      n -= take;
      if (used_ == WRITE_LEN && !push()) return false;
    }
    return true;
  }

  // Fills up to the length asked for and writes out what is gathered.
  bool finish() {
    static const std::uint8_t zeros[BLOCK_LEN] = {};
    while (cut_ && written_ < length_) {
      const std::uint64_t left = length_ - written_;
      if (!write(zeros, left < BLOCK_LEN ? static_cast<std::size_t>(left) : BLOCK_LEN)) return false;
    }
    return push();
  }

 private:
  bool push() {
    const bool ok = used_ == 0 || out_.write(buf_.get(), used_);
    used_ = 0;
    return ok;
  }

  ByteSink& out_;
  bool cut_;
  std::uint64_t length_;
  std::uint64_t written_ = 0;
  IoBuffer buf_;
  std::size_t used_ = 0;
};

// Feeds a whole capture to the scanner; false if a read failed.
bool scan_capture(platform::InputFile& input, const ScanOptions& options, FrameSink& sink,
                  std::uint8_t* buf) {
  FrameScanner scanner(options);
  for (;;) {
    const std::ptrdiff_t got = input.read(buf, READ_LEN);
    if (got < 0) return false;
    if (got == 0) break;
    scanner.feed(buf, static_cast<std::size_t>(got), sink);
  }
  scanner.finish(sink);
  return true;
}

// Reads one capture again for the good copies chosen from it, in the order
// of its scan.  A copy asked for after the scan has passed it (a capture
// whose block numbers do not rise with its frames) starts the scan over.
class Replay final : public FrameSink {
 public:
  Replay(const std::string& name, const ScanOptions& options, std::vector<std::uint32_t> wanted)
      : name_(name), options_(options), wanted_(std::move(wanted)) {}

  // Gives the block of the frame at `ordinal` in `out`; false if the
  // capture cannot be read or no longer holds it.
  bool fetch(std::uint32_t ordinal, std::uint8_t* out, std::uint8_t* buf) {
    if (ordinal < next_ && find(ordinal) == kept_.end()) restart();
    for (;;) {
      const auto it = find(ordinal);
      if (it != kept_.end()) {
        std::memcpy(out, it->data.data(), BLOCK_LEN);
        it->ordinal = TAKEN;  // copies are asked for nearly in order: no erase from the middle
        while (head_ < kept_.size() && kept_[head_].ordinal == TAKEN) ++head_;
        if (head_ == kept_.size()) kept_.clear(), head_ = 0;
        return true;
      }
      if (!input_ && !restart()) return false;
      if (ended_) return false;
      const std::ptrdiff_t got = input_->read(buf, READ_LEN);
      if (got < 0) return false;
      if (got == 0) {
        scanner_->finish(*this);
        ended_ = true;
      } else {
        scanner_->feed(buf, static_cast<std::size_t>(got), *this);
      }
    }
  }

  void frame(const ScannedFrame& f) override {
    const std::uint32_t ordinal = next_++;
    if (std::binary_search(wanted_.begin(), wanted_.end(), ordinal)) kept_.push_back(Kept{ordinal, f.data});
  }

 private:
  struct Kept {
    std::uint32_t ordinal;
    std::array<std::uint8_t, BLOCK_LEN> data;
  };

  std::vector<Kept>::iterator find(std::uint32_t ordinal) {
    return std::find_if(kept_.begin() + static_cast<std::ptrdiff_t>(head_), kept_.end(),
                        [&](const Kept& k) { return k.ordinal == ordinal; });
  }

  bool restart() {
    scanner_.reset();
    input_ = platform::open_input(name_);
    if (!input_) return false;
    scanner_ = std::make_unique<FrameScanner>(options_);
    next_ = 0;
    ended_ = false;
    kept_.clear();
    head_ = 0;
    return true;
  }

  const std::string& name_;
  const ScanOptions& options_;
  std::vector<std::uint32_t> wanted_;
  std::unique_ptr<platform::InputFile> input_;
  std::unique_ptr<FrameScanner> scanner_;
  std::uint32_t next_ = 0;
  bool ended_ = false;
  static constexpr std::uint32_t TAKEN = UINT32_MAX;
  std::vector<Kept> kept_;
  std::size_t head_ = 0;  // kept_ before it all taken
};

class Checker;

// Where each placed frame of pass one goes: the report, and one ledger.
class FirstPass final : public PlacedSink {
 public:
  FirstPass(Checker& checker, std::uint16_t capture) : checker_(checker), capture_(capture) {}
  void placed(const PlacedFrame& frame) override;

 private:
  Checker& checker_;
  std::uint16_t capture_;
};

class Checker {
 public:
  Checker(platform::Console& console, Options& options)
      : console_(console), o_(options), report_(console, options.json) {
    g_report = &report_;
  }
  ~Checker() { g_report = nullptr; }
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  int run();

 private:
  friend class FirstPass;

  // Ends the run on `text` and the file `name` it is about (none if null).
  int fail(const char* text, const std::string* name, int status) {
    report_.error(text, name, status);
    report_.flush();
    return finish_run(console_, nullptr, status);
  }
  int fail(const char* text, const std::string& name, int status) { return fail(text, &name, status); }
  int open_files();
  int open_output(const platform::InputFile* input);
  std::int64_t block_limit() const;
  void start_merge();
  int first_pass();
  int scan_one(std::size_t capture, platform::InputFile& input);
  int merge_again();
  int write_merged(const std::vector<CopyRecord>& chosen);
  int finish_output();
  std::int64_t block_count(std::int64_t seen) const;

  platform::Console& console_;
  Options& o_;
  Report report_;
  std::vector<std::unique_ptr<platform::InputFile>> inputs_;
  std::vector<std::uint16_t> crcs_;
  std::unique_ptr<platform::OutputFile> output_;
  std::unique_ptr<Rebuilt> rebuilt_;
  std::unique_ptr<IoBuffer> buf_;

  // Pass one: one capture streams into `stream_` while its blocks come in
  // order; several, or one out of order, go to `merge_`.
  std::unique_ptr<StreamLedger> stream_;
  std::unique_ptr<MergeLedger> merge_;
  bool out_of_order_ = false;
  bool write_failed_ = false;
  bool quiet_ = false;  // a second reading: no report
  std::uint64_t disagreements_ = 0;
};

void FirstPass::placed(const PlacedFrame& frame) {
  Checker& c = checker_;
  if (c.quiet_) {
    c.merge_->take(frame, capture_);
    return;
  }
  c.report_.frame(c.o_.captures[capture_], c.o_.scan.packing, frame);
  if (frame.disagrees) ++c.disagreements_;
  if (c.merge_) {
    c.merge_->take(frame, capture_);
  } else if (c.stream_ && !c.out_of_order_) {
    switch (c.stream_->take(frame)) {
      case StreamLedger::Take::ok: break;
      case StreamLedger::Take::out_of_order: c.out_of_order_ = true; break;
      case StreamLedger::Take::write_failed: c.write_failed_ = true; break;
    }
  }
}

int Checker::open_files() {
  for (const std::string& name : o_.captures) {
    inputs_.push_back(platform::open_input(name));
    if (!inputs_.back()) return fail("cannot open capture ", name, EXIT_NOT_FOUND);
  }
  if (o_.have_manifest) {
    auto listing = platform::open_input(o_.manifest);
    if (!listing) return fail("cannot open manifest ", o_.manifest, EXIT_NOT_FOUND);
    switch (read_manifest(*listing, crcs_)) {
      case ManifestStatus::ok: break;
      case ManifestStatus::read_failed: return fail("cannot read manifest ", o_.manifest, EXIT_READ_FAILED);
      case ManifestStatus::not_a_listing:
        return fail("no CRC= line in manifest ", o_.manifest, EXIT_NOT_FOUND);
    }
  }
  if (o_.have_output) {
    for (const std::string& name : o_.captures)
      if (platform::same_file(name, o_.output))
        return fail("-o names a capture, not written over: ", o_.output, EXIT_CREATE_FAILED);
    if (o_.have_manifest && platform::same_file(o_.manifest, o_.output))
      return fail("-o names the manifest, not written over: ", o_.output, EXIT_CREATE_FAILED);
  }
  // Said before any frame is read or the output touched, rather than by
  // running out of memory half way.
  if (!MERGE_FITS && inputs_.size() > 1) return fail(MSG_NO_ROOM_TO_MERGE, nullptr, EXIT_NO_MEMORY);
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

void Checker::start_merge() {
  g_merging = true;
  merge_ = std::make_unique<MergeLedger>(block_limit());
}

std::int64_t Checker::block_count(std::int64_t seen) const {
  if (o_.have_manifest) return static_cast<std::int64_t>(crcs_.size());
  std::int64_t n = seen;
  if (o_.have_length && o_.length > 0) n = std::max(n, static_cast<std::int64_t>(frame_count(o_.length)));
  return n;
}

int Checker::first_pass() {
  if (inputs_.size() == 1) {
    stream_ = std::make_unique<StreamLedger>(rebuilt_.get(), block_limit());
  } else {
    start_merge();
  }
  for (std::size_t c = 0; c < inputs_.size(); ++c) {
    const int status = scan_one(c, *inputs_[c]);
    if (status != EXIT_DONE) return status;
    inputs_[c].reset();
  }
  return EXIT_DONE;
}

// Capture `c`, read from `input`, through its numbering into the ledger.
int Checker::scan_one(std::size_t c, platform::InputFile& input) {
  FirstPass sink(*this, static_cast<std::uint16_t>(c));
  BlockNumbering numbering(o_.have_manifest ? &crcs_ : nullptr, sink);
  if (!scan_capture(input, o_.scan, numbering, buf_->get()))
    return fail("cannot read capture ", o_.captures[c], EXIT_READ_FAILED);
  numbering.finish();
  return EXIT_DONE;
}

// One capture whose blocks did not come in order: read once more, quietly,
// into a merge ledger, and the output started over.
int Checker::merge_again() {
  stream_.reset();
  start_merge();
  quiet_ = true;
  auto input = platform::open_input(o_.captures.front());
  if (!input) return fail("cannot open capture ", o_.captures.front(), EXIT_NOT_FOUND);
  const int status = scan_one(0, *input);
  if (status != EXIT_DONE) return status;
  if (!output_) return EXIT_DONE;
  rebuilt_.reset();
  output_.reset();
  return open_output(nullptr);
}

int Checker::write_merged(const std::vector<CopyRecord>& chosen) {
  static const std::uint8_t zeros[BLOCK_LEN] = {};
  std::vector<std::vector<std::uint32_t>> wanted(o_.captures.size());
  for (const CopyRecord& r : chosen) wanted[r.capture].push_back(r.ordinal);
  std::vector<std::unique_ptr<Replay>> replays;
  for (std::size_t c = 0; c < wanted.size(); ++c) {
    sort_records(wanted[c].data(), wanted[c].size(), [](std::uint32_t a, std::uint32_t b) { return a < b; });
    replays.push_back(std::make_unique<Replay>(o_.captures[c], o_.scan, std::move(wanted[c])));
  }
  std::array<std::uint8_t, BLOCK_LEN> block;
  std::int64_t next = 0;
  for (const CopyRecord& r : chosen) {
    for (; next < r.block; ++next)
      if (!rebuilt_->write(zeros, BLOCK_LEN)) return fail("cannot write ", o_.output, EXIT_WRITE_FAILED);
    if (!replays[r.capture]->fetch(r.ordinal, block.data(), buf_->get()) ||
        block_hash(block.data()) != r.hash)
      return fail("a capture changed while it was read: ", o_.captures[r.capture], EXIT_READ_FAILED);
    if (!rebuilt_->write(block.data(), BLOCK_LEN)) return fail("cannot write ", o_.output, EXIT_WRITE_FAILED);
    next = r.block + 1;
  }
  return EXIT_DONE;
}

int Checker::run() {
  int status = open_files();
  if (status != EXIT_DONE) return status;
  buf_ = std::make_unique<IoBuffer>(READ_LEN);
  status = first_pass();
  if (status != EXIT_DONE) return status;
  if (out_of_order_) {
    status = merge_again();
    if (status != EXIT_DONE) return status;
  }

  Summary summary;
  std::vector<CopyRecord> chosen;
  if (stream_) {
    const std::int64_t blocks = block_count(stream_->seen_blocks());
    if (!stream_->finish(blocks, summary)) write_failed_ = true;
  } else {
    merge_->finish(block_count(merge_->seen_blocks()), summary, chosen);
    merge_.reset();
  }
  for (const Conflict& c : summary.conflicts)
    report_.conflict(o_.captures[c.capture], o_.captures[c.other_capture], c.block);

  int check = CHECK_INCOMPLETE;
  if (!summary.any_good) {
    check = CHECK_NO_GOOD;
  } else if (!summary.conflicts.empty() || (disagreements_ > 0 && summary.good == 0)) {
    check = CHECK_CONFLICT;
  } else if (summary.complete()) {
    check = CHECK_COMPLETE;
  }

  // The output is written only from a check that found the file's blocks.
  const bool keep = output_ && (check == CHECK_COMPLETE || check == CHECK_INCOMPLETE);
  if (keep && !write_failed_ && !stream_) {
    status = write_merged(chosen);
    if (status != EXIT_DONE) return status;
  }
  if (keep && (write_failed_ || !rebuilt_->finish())) return fail("cannot write ", o_.output, EXIT_WRITE_FAILED);

  report_.summary(summary, disagreements_, o_.captures.size(), check);
  if (!keep) {
    output_.reset();
    return finish_run(console_, nullptr, report_.flush() ? check : EXIT_CONSOLE_FAILED);
  }
  // As braxel's: every line must have reached the console before the new
  // file takes the old one's place.
  if (!report_.flush() || !console_.flush()) return EXIT_CONSOLE_FAILED;
  switch (output_->commit()) {
    case platform::CommitStatus::ok: break;
    case platform::CommitStatus::close_failed: return fail("cannot close ", o_.output, EXIT_CLOSE_FAILED);
    case platform::CommitStatus::replace_failed:
      return fail("cannot put the new file in place: ", o_.output, EXIT_REPLACE_FAILED);
  }
  return finish_run(console_, nullptr, check);
}

class ConsoleInUse {
 public:
  ConsoleInUse(platform::Console& console, bool json) {
    g_console = &console;
    g_json = json;
  }
  ~ConsoleInUse() { g_console = nullptr; }
  ConsoleInUse(const ConsoleInUse&) = delete;
  ConsoleInUse& operator=(const ConsoleInUse&) = delete;
};

}  // namespace

int run(const std::vector<std::string>& args) {
  platform::Console console;
  Options options = parse(args);
  const ConsoleInUse in_use(console, options.json);
  if (options.error != nullptr) {
    Report report(console, options.json);
    report.error(options.error, &options.error_arg, EXIT_USAGE);
    report.flush();
    if (!options.json) console.write(USAGE);
    return finish_run(console, nullptr, EXIT_USAGE);
  }
  if (options.help) {
    console.write(USAGE);
    console.write(HELP_HEAD);
    if (platform::slash_question_asks_for_help()) console.write(HELP_SLASH);
    console.write(HELP_TAIL);
    return finish_run(console, nullptr, EXIT_DONE);
  }
  if (options.version) {
    console.write("braxchk " BRAXEL_VERSION "\n");
    return finish_run(console, nullptr, EXIT_DONE);
  }
  Checker checker(console, options);
  return checker.run();
}

void out_of_memory() {
  // Nothing here may take memory: the message is written as it stands.
  platform::Console early;
  platform::Console& console = g_console != nullptr ? *g_console : early;
  // A report line cut short where the memory ran out is ended first, so
  // that the message stands on a line of its own (a JSON record of its own).
  if (g_report != nullptr && !g_report->sent_whole_lines()) console.write("\n");
  const char* text = g_merging ? MSG_NO_ROOM_TO_MERGE : "not enough memory";
  console.write(g_json ? "{\"type\": \"error\", \"message\": \"" : "braxchk: ");
  console.write(text);
  console.write(g_json ? "\", \"status\": 46}\n" : "\n");
  finish_run(console, nullptr, EXIT_NO_MEMORY);
  platform::abandon_run(EXIT_NO_MEMORY);
}

}  // namespace braxel::check
