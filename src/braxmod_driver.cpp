/*
 * Modulates one input file into a 16-bit mono WAV, written to a file or to standard output. run()
 * parses the arguments and hands them to make_audio(), which opens both ends, lets modulate()
 * stream the input through in pieces, and commits the output only after all of it was written.
 * Each failure becomes a message on standard error and an exit status of its own. The header goes
 * out first and is not revisited, so its sizes must be right before any sample exists.
 */
#include "braxmod_driver.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "audio/modulator.h"
#include "audio/wav.h"
#include "command_line.h"
#include "platform/platform.h"
#include "run_end.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#ifndef BRAXEL_VERSION
#error "BRAXEL_VERSION must come from the build"
#endif

namespace braxel::mod {
namespace {

// Standard output carries the audio with -o -, so that everything braxmod
// says besides its help and version goes to standard error.
constexpr const char* USAGE = "usage: braxmod [--rate HZ] [-o FILE] SEND_DAT\n";
constexpr const char* HELP_HEAD =
    "Turns SEND_DAT (braxel's send.dat, or any file) into 9600-baud G3RUH audio\n"
    "for a transmitter's data input: a mono 16-bit WAV file.\n"
    "\n"
    "  -o FILE      write the audio to FILE (default send.wav; - for standard output)\n"
    "  --rate HZ    samples a second, 38400 to 768000 (default 48000)\n"
    "  -h, --help   show this help\n";
constexpr const char* HELP_SLASH = "  /?           the same\n";
constexpr const char* HELP_TAIL =
    "  --version    show the version\n"
    "\n"
    "Exit status: 0 written, 20 SEND_DAT cannot be opened, 35 usage,\n"
    "40 output not created (or -o - on a terminal), 41 write failed,\n"
    "42 read failed, 43 SEND_DAT shortened while read, 44 console failed,\n"
    "45 output not put in place, 46 memory, 255 close failed.\n";

constexpr std::uint32_t DEFAULT_RATE = 48000;
constexpr std::uint32_t MAX_RATE = 768000;
// Input bytes modulated at a time at 96 kHz, fewer at higher rates: the
// samples of one piece stay under a few MiB.
constexpr std::size_t PIECE_AT_96K = 4096;

struct Options {
  std::string input;
  // The flag, not an empty name, tells whether an input was given, so that an empty argument
  // counts as one too.
  bool have_input = false;
  std::string output = DEFAULT_OUTPUT;
  std::uint32_t rate = DEFAULT_RATE;
  bool help = false;
  bool version = false;
  UsageError error;
};

enum class Opt { output, rate, help, version };

constexpr OptionSpec<Opt> OPTIONS[] = {
    {"-o", Opt::output, true},
    {"--rate", Opt::rate, true},
    {"-h", Opt::help},
    {"--help", Opt::help},
    {"/?", Opt::help},
    {"--version", Opt::version},
};

void take_option(Options& o, Opt opt, const std::string& arg, const std::string& value) {
  std::uint64_t rate = 0;
  switch (opt) {
    case Opt::output:
      if (value.empty()) o.error.note("option needs a file name: ", arg);
      o.output = value;
      break;
    case Opt::rate:
      // The range is tested on the 64-bit value, before it is narrowed: 4295015296 would otherwise
      // turn into 48000 in 32 bits and pass.
      if (parse_decimal(value, rate) && rate >= audio::MIN_RATE && rate <= MAX_RATE) {
        o.rate = static_cast<std::uint32_t>(rate);
      } else {
        o.error.note("bad rate for --rate (38400 to 768000): ", value);
      }
      break;
    case Opt::help: o.help = true; break;
    case Opt::version: o.version = true; break;
  }
}

Options parse(const std::vector<std::string>& args) {
  Options o;
  read_command_line(
      args, OPTIONS, o.error,
      [&o](Opt opt, const std::string& arg, const std::string& value) { take_option(o, opt, arg, value); },
      [&o](const std::string& arg) {
        // The first input stays; a further one is only reported.
        if (o.have_input) {
          o.error.note("more than one input: ", arg);
          return;
        }
        o.input = arg;
        o.have_input = true;
      });
  if (!o.help && !o.version && !o.have_input) o.error.note("no input given");
  return o;
}

// braxmod's messages, on standard error.
void say(const char* text, const std::string* arg = nullptr) {
  std::fputs("braxmod: ", stderr);
  std::fputs(text, stderr);
  if (arg != nullptr) std::fputs(arg->c_str(), stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
}

// Hands the status back so that a caller can report and return in one statement.
int fail(const char* text, const std::string& arg, int status) {
  say(text, &arg);
  return status;
}

// Standard output as a binary stream, for -o -.
class StandardOutput final : public platform::OutputFile {
 public:
  StandardOutput() {
#if defined(_WIN32)
    // In text mode Windows writes each byte 0x0A as 0x0D 0x0A, which would shift all samples after
    // it.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
  }
  bool write(const std::uint8_t* buf, std::size_t n) override {
    // True means that stdio took the bytes; some may still sit in its buffer until commit().
    return std::fwrite(buf, 1, n, stdout) == n;
  }
  platform::CommitStatus commit() override {
    // A full disk may show only at this flush, and ferror() also catches an error from an earlier
    // write. The stream stays open; make_audio() reports close_failed here as a failed write.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? platform::CommitStatus::ok
                                                             : platform::CommitStatus::close_failed;
  }
};

enum class ModStatus { ok, read_failed, input_short, write_failed };

// The whole transmission of `input` into `out`: header, lead-in, payload,
// tail.  A file whose length is known gets exact sizes in its header and
// is modulated up to that length; a pipe's gets sizes marked unknown.
ModStatus modulate(platform::InputFile& input, ByteSink& out, std::uint32_t rate) {
  const std::uint64_t length = input.length();
  const bool known = length != LENGTH_UNKNOWN;
  const audio::WavFormat format{rate, 1, audio::SampleEncoding::pcm16};
  // With a known length, sample_count() must equal what start(), feed() and finish() put out
  // together, or the header would state wrong sizes.
  std::vector<std::uint8_t> bytes =
      audio::wav_header(format, known ? audio::Modulator::sample_count(rate, length) : audio::WAV_SIZE_UNKNOWN);
  if (!out.write(bytes.data(), bytes.size())) return ModStatus::write_failed;

  audio::Modulator modulator(rate);
  // At 9600 baud a piece comes to about 327,680 samples at any rate: 8192 bytes at 48000 (5
  // samples a bit), 512 bytes at 768000 (80 a bit). The floor of 64 lies below what the accepted
  // rates give.
  const std::size_t piece = std::max<std::size_t>(64, PIECE_AT_96K * 96000 / rate);
  std::vector<std::uint8_t> in(piece);
  std::vector<float> samples;
  const auto flush = [&]() {
    // encode_samples() appends, so the buffer is emptied first; the first call would otherwise
    // write the header a second time.
    bytes.clear();
    audio::encode_samples(format.encoding, samples.data(), samples.size(), bytes);
    samples.clear();
    return out.write(bytes.data(), bytes.size());
  };
  modulator.start(samples);
  if (!flush()) return ModStatus::write_failed;
  std::uint64_t done = 0;
  // An input of known length 0 skips the loop and still gets its lead-in and tail.
  while (!known || done < length) {
    std::size_t want = piece;
    // A file that grows meanwhile is read only up to its first length, which the header was made
    // for. With 10000 bytes at 48000 the reads ask for 8192, then 1808.
    if (known) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, length - done));
    const std::ptrdiff_t got = input.read(in.data(), want);
    if (got < 0) return ModStatus::read_failed;
    // The end of a pipe is the normal way out; for a known length it means that the samples
    // promised in the header cannot be delivered.
    if (got == 0) {
      if (known) return ModStatus::input_short;
      break;
    }
    done += static_cast<std::uint64_t>(got);
    modulator.feed(in.data(), static_cast<std::size_t>(got), samples);
    if (!flush()) return ModStatus::write_failed;
  }
  modulator.finish(samples);
  return flush() ? ModStatus::ok : ModStatus::write_failed;
}

int make_audio(const Options& o) {
  auto input = platform::open_input(o.input);
  // The input is opened before any output is created, so a mistyped name does not leave an output
  // file behind.
  if (!input) return fail("cannot open ", o.input, EXIT_NOT_FOUND);
  const bool to_stdout = o.output == "-";
  // As compressors do: binary on a terminal shows as garbage, and its bytes
  // can set the terminal's modes.
  if (to_stdout && platform::standard_output_is_terminal())
    return fail("-o - names standard output, which is a terminal: not writing audio to it; "
                "give -o FILE, or send standard output to a pipe or file", std::string(), EXIT_CREATE_FAILED);
  // Asked before create_output(), so that the input's own name is refused while nothing has been
  // done to it.
  if (!to_stdout && platform::same_file(o.input, o.output))
    return fail("-o names the input, not written over: ", o.output, EXIT_CREATE_FAILED);
  std::unique_ptr<platform::OutputFile> output;
  if (to_stdout) {
    output = std::make_unique<StandardOutput>();
  } else {
    output = platform::create_output(o.output, input.get());
    if (!output) return fail("cannot create ", o.output, EXIT_CREATE_FAILED);
  }
  // Both branches yield a temporary string, whose life the const reference extends to the end of
  // the function.
  const std::string& shown = to_stdout ? std::string("standard output") : o.output;
  // Every failure returns without commit(), the step that puts a finished file in place.
  switch (modulate(*input, *output, o.rate)) {
    case ModStatus::ok: break;
    case ModStatus::read_failed: return fail("cannot read ", o.input, EXIT_READ_FAILED);
    case ModStatus::input_short: return fail("input shortened while read: ", o.input, EXIT_INPUT_SHORT);
    case ModStatus::write_failed: return fail("cannot write ", shown, EXIT_WRITE_FAILED);
  }
  input.reset();  // Windows cannot replace a file still open
  switch (output->commit()) {
    case platform::CommitStatus::ok: break;
    case platform::CommitStatus::close_failed:
      return fail(to_stdout ? "cannot write " : "cannot close ", shown, to_stdout ? EXIT_WRITE_FAILED : EXIT_CLOSE_FAILED);
    case platform::CommitStatus::replace_failed:
      return fail("cannot put the new file in place: ", o.output, EXIT_REPLACE_FAILED);
  }
  return EXIT_DONE;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  platform::Console console;
  const Options options = parse(args);
  // Errors win over help and version, and go to standard error along with the usage line, as
  // standard output may be meant for audio.
  if (options.error) {
    say(options.error.message, &options.error.arg);
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
  }
  if (options.help) return show_help(console, HelpText{USAGE, HELP_HEAD, HELP_SLASH, HELP_TAIL});
  if (options.version) {
    console.write("braxmod " BRAXEL_VERSION "\n");
    return finish_run(console, nullptr, EXIT_DONE);
  }
  return make_audio(options);
}

void out_of_memory() {
  // Nothing here may take memory: the message is written as it stands.
  std::fputs("braxmod: not enough memory\n", stderr);
  // Flushed here because abandon_run() does not return.
  std::fflush(stderr);
  platform::abandon_run(EXIT_NO_MEMORY);
}

}  // namespace braxel::mod
