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
    "40-46 and 255 output or console failure.\n";

constexpr std::uint32_t DEFAULT_RATE = 48000;
constexpr std::uint32_t MAX_RATE = 768000;
// Input bytes modulated at a time at 96 kHz, fewer at higher rates: the
// samples of one piece stay under a few MiB.
constexpr std::size_t PIECE_AT_96K = 4096;

struct Options {
  std::string input;
  bool have_input = false;
  std::string output = DEFAULT_OUTPUT;
  std::uint32_t rate = DEFAULT_RATE;
  bool help = false;
  bool version = false;
  // The first usage error (null if none), and the argument it is about.
  const char* error = nullptr;
  std::string error_arg;
};

bool parse_rate(const std::string& text, std::uint32_t& rate) {
  if (text.empty() || text.size() > 7) return false;
  std::uint32_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v < audio::MIN_RATE || v > MAX_RATE) return false;
  rate = v;
  return true;
}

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
    const bool is_option = !options_end && arg.size() >= 2 && arg[0] == '-';
    if (!is_option) {
      if (!options_end && arg == "/?" && platform::slash_question_asks_for_help()) {
        o.help = true;
      } else if (o.have_input) {
        fail("more than one input: ", arg);
      } else {
        o.input = arg;
        o.have_input = true;
      }
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    std::string value;
    const bool inline_value = split_inline_value(arg, value);
    const bool takes_value = arg == "-o" || arg == "--rate";
    if (arg == "-h" || arg == "--help" || arg == "--version") {
      if (inline_value) {
        fail("option takes no value: ", arg);
      } else {
        (arg == "--version" ? o.version : o.help) = true;
      }
      continue;
    }
    if (!takes_value) {
      fail("unknown option ", arg);
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        fail("option needs a value: ", arg);
        continue;
      }
      value = args[++i];
    }
    if (arg == "-o") {
      if (value.empty()) fail("option needs a file name: ", arg);
      o.output = value;
    } else if (!parse_rate(value, o.rate)) {
      fail("bad rate for --rate (38400 to 768000): ", value);
    }
  }
  if (!o.help && !o.version && !o.have_input) fail("no input given", "");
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

int fail(const char* text, const std::string& arg, int status) {
  say(text, &arg);
  return status;
}

// Standard output as a binary stream, for -o -.
class StandardOutput final : public platform::OutputFile {
 public:
  StandardOutput() {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
  }
  bool write(const std::uint8_t* buf, std::size_t n) override {
    return std::fwrite(buf, 1, n, stdout) == n;
  }
  platform::CommitStatus commit() override {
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
  std::vector<std::uint8_t> bytes =
      audio::wav_header(format, known ? audio::Modulator::sample_count(rate, length) : audio::WAV_SIZE_UNKNOWN);
  if (!out.write(bytes.data(), bytes.size())) return ModStatus::write_failed;

  audio::Modulator modulator(rate);
  const std::size_t piece = std::max<std::size_t>(64, PIECE_AT_96K * 96000 / rate);
  std::vector<std::uint8_t> in(piece);
  std::vector<float> samples;
  const auto flush = [&]() {
    bytes.clear();
    audio::encode_samples(format.encoding, samples.data(), samples.size(), bytes);
    samples.clear();
    return out.write(bytes.data(), bytes.size());
  };
  modulator.start(samples);
  if (!flush()) return ModStatus::write_failed;
  std::uint64_t done = 0;
  while (!known || done < length) {
    std::size_t want = piece;
    if (known) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, length - done));
    const std::ptrdiff_t got = input.read(in.data(), want);
    if (got < 0) return ModStatus::read_failed;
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
  if (!input) return fail("cannot open ", o.input, EXIT_NOT_FOUND);
  const bool to_stdout = o.output == "-";
  if (!to_stdout && platform::same_file(o.input, o.output))
    return fail("-o names the input, not written over: ", o.output, EXIT_CREATE_FAILED);
  std::unique_ptr<platform::OutputFile> output;
  if (to_stdout) {
    output = std::make_unique<StandardOutput>();
  } else {
    output = platform::create_output(o.output, input.get());
    if (!output) return fail("cannot create ", o.output, EXIT_CREATE_FAILED);
  }
  const std::string& shown = to_stdout ? std::string("standard output") : o.output;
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
  if (options.error != nullptr) {
    say(options.error, &options.error_arg);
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
  std::fflush(stderr);
  platform::abandon_run(EXIT_NO_MEMORY);
}

}  // namespace braxel::mod
