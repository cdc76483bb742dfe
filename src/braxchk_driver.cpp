/*
 * Turns braxchk's arguments into the options of one check and returns the exit status of the run.
 * Response files are expanded first, then parse() fills an Options through take_option() and
 * settles how the options bear on each other. Usage errors are collected instead of ending the
 * parse, so run() decides only afterwards between error message, help, version and a Checker.
 * While a run lasts, g_run points at its console, output form and checker; out_of_memory(), which
 * gets no arguments, takes them from there.
 */
#include "braxchk_driver.h"

#include "audio/g3ruh.h"

#include "check/audio_input.h"
#include "command_line.h"
#include "check/checker.h"
#include "check/report.h"
#include "platform/platform.h"
#include "response_file.h"
#include "run_end.h"

#ifndef BRAXEL_VERSION
#error "BRAXEL_VERSION must come from the build"
#endif

namespace braxel::check {
namespace {

// More sync errors than this turn up by chance in every few hundred bits.
constexpr unsigned MAX_SYNC_ERRORS_LIMIT = 8;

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
    "  --plain              the line bits are the frames' bits, neither scrambled\n";
// Without --plain, --descramble or --nrzi: what this build does.
constexpr const char* HELP_CODING_FOUND =
    "                       nor NRZI (without any of these three the line coding\n"
    "                       is found by itself)\n";
// Both coding texts finish the sentence that HELP_HEAD leaves open after "neither scrambled";
// run() picks one by scanner_finds_coding().
constexpr const char* HELP_CODING_PLAIN =
    "                       nor NRZI (without any of these three this build takes\n"
    "                       the bits as plain: it does not find the line coding)\n";
constexpr const char* HELP_OPTIONS =
    BRAXCHK_SOFT_HELP
    BRAXCHK_AUDIO_HELP
    "  --max-sync-errors N  sync bit errors accepted (default 3, at most 8)\n"
    "  --json               JSON Lines on standard output instead of text\n"
    "  @FILE                the arguments in FILE, one a line, in this one's place\n"
    BRAXCHK_VIEWS_HELP
    "  -h, --help           show this help\n";
constexpr const char* HELP_SLASH = "  /?                   the same\n";
constexpr const char* HELP_TAIL =
    "  --version            show the version\n"
    "\n"
    "Exit status: 0 complete, 1 incomplete, 2 no good frame, 3 conflict,\n"
    "4 complete but unconfirmed (a block may be wrong: get another pass),\n"
    "20 a file cannot be opened, 35 usage, 40 output not created, 41 write failed,\n"
    "42 read failed, 44 console failed, 45 output not put in place, 46 memory,\n"
    "47 processor older than a 386 (MS-DOS), 255 close failed.\n";

struct Options {
  CheckOptions check;
  bool json = false;
  bool plain = false;  // --plain: no line coding to find
  // Kept apart from check.channel, where --channel 1 is stored as 0, so that parse() can ask for
  // --audio whatever the number was.
  bool channel = false;  // --channel given
  bool help = false;
  bool version = false;
  UsageError error;
};

enum class Opt {
  output, length, manifest, max_sync_errors, soft, descramble, nrzi, plain, lsb_first, unpacked, audio, channel, json,
  quiet, map, help,
  version,
};

// True marks an option that takes a value. Options that a build leaves out still stand here;
// take_option() then refuses them as unknown.
constexpr OptionSpec<Opt> OPTIONS[] = {
    {"-o", Opt::output, true},
    {"--length", Opt::length, true},
    {"--manifest", Opt::manifest, true},
    {"--max-sync-errors", Opt::max_sync_errors, true},
    {"--soft", Opt::soft, true},
    {"--descramble", Opt::descramble, false},
    {"--nrzi", Opt::nrzi, false},
    {"--plain", Opt::plain, false},
    {"--lsb-first", Opt::lsb_first, false},
    {"--unpacked", Opt::unpacked, false},
    {"--audio", Opt::audio, false},
    {"--channel", Opt::channel, true},
    {"--json", Opt::json, false},
    {"--quiet", Opt::quiet, false},
    {"--map", Opt::map, false},
    {"-h", Opt::help, false},
    {"--help", Opt::help, false},
    {"/?", Opt::help, false},
    {"--version", Opt::version, false},
};

// Takes option `opt`, named `arg`, with `value` where it takes one.
void take_option(Options& o, Opt opt, const std::string& arg, const std::string& value) {
  CheckOptions& c = o.check;
  UsageError& error = o.error;
  std::uint64_t n = 0;
  switch (opt) {
    // An empty name counts as not given: the have_ flag stays false beside the noted error.
    case Opt::output:
    case Opt::manifest:
      if (value.empty()) error.note("option needs a file name: ", arg);
      (opt == Opt::output ? c.have_output : c.have_manifest) = !value.empty();
      (opt == Opt::output ? c.output : c.manifest) = value;
      break;
    case Opt::length:
      c.have_length = parse_decimal(value, c.length);
      if (!c.have_length) error.note("bad number for --length: ", value);
      break;
    case Opt::max_sync_errors:
      // A refused number leaves the default in place; 8 is taken, 9 is not.
      if (!parse_decimal(value, n) || n > MAX_SYNC_ERRORS_LIMIT) {
        error.note("bad number for --max-sync-errors (0 to 8): ", value);
      } else {
        c.scan.max_sync_errors = static_cast<unsigned>(n);
      }
      break;
    case Opt::soft:
      if (!BRAXCHK_SOFT) {
        error.note("unknown option ", arg);
      } else if (value == "f32" || value == "s8") {
        c.soft = true;
        c.soft_form = value == "f32" ? LineForm::soft_f32 : LineForm::soft_s8;
      } else {
        error.note("bad form for --soft (f32 or s8): ", value);
      }
      break;
    case Opt::descramble: c.scan.coding.descramble = true; break;
    case Opt::nrzi: c.scan.coding.nrzi = true; break;
    case Opt::plain: o.plain = true; break;
    case Opt::lsb_first:
    case Opt::unpacked: {
      // msb_first stands for "neither given yet", so repeating one of the two options passes,
      // while --lsb-first followed by --unpacked finds lsb_first already set and is an error.
      const BitPacking packing = opt == Opt::lsb_first ? BitPacking::lsb_first : BitPacking::unpacked;
      if (c.scan.packing != BitPacking::msb_first && c.scan.packing != packing)
        error.note("--lsb-first and --unpacked exclude each other");
      c.scan.packing = packing;
      break;
    }
    case Opt::audio:
      // The flag is set even where the option is refused; the noted error keeps run() from
      // reaching the check.
      if (!AUDIO_CAPTURES) error.note("unknown option ", arg);
      c.audio = true;
      break;
    case Opt::channel:
      if (!AUDIO_CAPTURES) {
        error.note("unknown option ", arg);
      } else if (!parse_decimal(value, n) || n < 1 || n > 65535) {
        error.note("bad number for --channel (1 to 65535): ", value);
      } else {
        // The user counts channels from 1, the reader from 0: --channel 2 is stored as 1, and the
        // upper limit 65535 as 65534, which fits the 16 bits.
        c.channel = static_cast<std::uint16_t>(n - 1);
        o.channel = true;
      }
      break;
    case Opt::json: o.json = true; break;
    case Opt::quiet:
    case Opt::map:
      // In a build without these views the flag is written as false, beside the error.
      if (!REPORT_VIEWS) error.note("unknown option ", arg);
      (opt == Opt::quiet ? c.quiet : c.map) = REPORT_VIEWS;
      break;
    case Opt::help: o.help = true; break;
    case Opt::version: o.version = true; break;
  }
}

// Reads the arguments; a usage error is kept in `error` and the rest still
// read, so that --json applies to the message too.
Options parse(const std::vector<std::string>& args) {
  Options o;
  read_command_line(
      args, OPTIONS, o.error,
      [&o](Opt opt, const std::string& arg, const std::string& value) { take_option(o, opt, arg, value); },
      [&o](const std::string& arg) { o.check.captures.push_back(arg); });
  UsageError& error = o.error;
  // Help and version need no capture, so asking for either lifts this demand.
  if (!o.help && !o.version && o.check.captures.empty()) error.note("no capture given");
  // Soft decisions reach the scanner as hard bits, one a byte.
  if (o.check.soft) {
    // The packing has to be looked at before the line below overwrites it, or an --lsb-first given
    // by the user would go unnoticed.
    if (o.check.scan.packing != BitPacking::msb_first || o.check.audio)
      error.note("--soft excludes --lsb-first, --unpacked and --audio");
    o.check.scan.packing = BitPacking::unpacked;
  }
  if (o.channel && !o.check.audio) error.note("--channel needs --audio");
  // A recording's line bits come one a byte, still scrambled.
  if (o.check.audio) {
    // --unpacked beside --audio is let through, as it names the packing that is set here anyway.
    if (o.check.scan.packing == BitPacking::lsb_first) error.note("--audio and --lsb-first exclude each other");
    o.check.scan.packing = BitPacking::unpacked;
    // Replaces whatever --descramble said. It must come before the --plain test and the choice of
    // find_coding below: where the modem's coding is scrambled, --audio thereby excludes --plain
    // and turns the search for a coding off.
    o.check.scan.coding.descramble = audio::MODEM_CODING.descramble;
  }
  ScanOptions& scan = o.check.scan;
  if (o.plain && (scan.coding.descramble || scan.coding.nrzi)) error.note("--plain excludes --descramble and --nrzi");
  // Told none, the scanner tries each line coding until one gives frames.
  scan.find_coding = !o.plain && !scan.coding.descramble && !scan.coding.nrzi;
  return o;
}

// What out_of_memory() says of the run going on: set by run() for as long
// as it lasts, the check once it has begun.
struct RunInProgress {
  platform::Console& console;
  bool json;
  // Null until the Checker is built and again once its run has returned; out_of_memory() then
  // falls back on the general message.
  const Checker* checker;
};
// Null outside run() and during its first steps, while response files and arguments are still
// being read.
RunInProgress* g_run = nullptr;

}  // namespace

int run(const std::vector<std::string>& command_line) {
  platform::Console console;
  const ExpandedArguments args = expand_response_files(command_line);
  const Options options = parse(args.args);
  RunInProgress this_run{console, options.json, nullptr};
  const InUse<RunInProgress> in_use(g_run, this_run);
  // A response file that failed comes before any usage error, since the arguments parsed without
  // it may be incomplete. Both come before help and version: --help beside a bad option reports
  // the bad option.
  if (args.error != nullptr || options.error) {
    const int status = args.error != nullptr ? args.status : int{EXIT_USAGE};
    Report report(console, options.json);
    if (args.error != nullptr) {
      report.error(args.error, &args.error_name, status);
    } else {
      report.error(options.error.message, &options.error.arg, status);
    }
    report.flush();
    // The usage line follows only a usage error, not a response file that failed with another
    // status, and never in JSON mode, where a bare text line would break the JSON Lines.
    if (!options.json && status == EXIT_USAGE) console.write(USAGE);
    return finish_run(console, nullptr, status);
  }
  if (options.help) {
    // Held in a named string because HelpText gets only a pointer into it, which must stay valid
    // until show_help() returns.
    const std::string head =
        std::string(HELP_HEAD) + (scanner_finds_coding() ? HELP_CODING_FOUND : HELP_CODING_PLAIN) + HELP_OPTIONS;
    return show_help(console, HelpText{USAGE, head.c_str(), HELP_SLASH, HELP_TAIL});
  }
  if (options.version) {
    console.write("braxchk " BRAXEL_VERSION "\n");
    return finish_run(console, nullptr, EXIT_DONE);
  }
  Checker checker(console, options.check, options.json);
  // Set only after the constructor has finished, so that out_of_memory() never calls into a
  // half-built checker.
  this_run.checker = &checker;
  const int status = checker.run();
  // Cleared while the checker still exists: it is destroyed before in_use, and g_run would
  // otherwise point at a dead object in between.
  this_run.checker = nullptr;
  return status;
}

void out_of_memory() {
  // Nothing here may take memory: the message is written as it stands.
  platform::Console early;
  // Memory can run out before run() has registered itself, for instance while arguments are
  // expanded; a console of its own then carries the message, as plain text even if --json was
  // given.
  platform::Console& console = g_run != nullptr ? g_run->console : early;
  const bool json = g_run != nullptr && g_run->json;
  const Checker* checker = g_run != nullptr ? g_run->checker : nullptr;
  // A report line cut short where the memory ran out is ended first, so
  // that the message stands on a line of its own (a JSON record of its own).
  if (checker != nullptr && !checker->report_whole_lines()) console.write("\n");
  console.write(json ? "{\"type\": \"error\", \"message\": \"" : "braxchk: ");
  // Goes into the JSON string without escaping, so the text must hold no quotes, backslashes or
  // control characters.
  console.write(checker != nullptr ? checker->out_of_memory_text() : MSG_NO_MEMORY);
  // The 46 is written out in the text and has to agree with EXIT_NO_MEMORY.
  console.write(json ? "\", \"status\": 46}\n" : "\n");
  // The status returned here is dropped: the process ends on EXIT_NO_MEMORY whatever the console
  // did.
  finish_run(console, nullptr, EXIT_NO_MEMORY);
  platform::abandon_run(EXIT_NO_MEMORY);
}

}  // namespace braxel::check
