#include "driver.h"

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include "command_line.h"
#include "frame/frame_writer.h"
#include "platform/platform.h"
#include "run_end.h"

#ifndef BRAXEL_VERSION
#error "BRAXEL_VERSION must come from the build"
#endif

namespace braxel {
namespace {

constexpr char BANNER[] =
    "\nGENERATION DE SEND.DAT POUR ZEK.EXE. COMPATIBLE DEMODULATEUR G3RUH\n"
    "\n********** BRAXEL V" BRAXEL_VERSION " - LES DEVELOPPEURS DE BRAXEL**********\n\n";
constexpr const char* MSG_USAGE = "USAGE : BRAXEL.EXE [PATH]FILENAME\n\n";
constexpr const char* MSG_NOT_FOUND = "FICHIER NON TROUVE\n\n";
constexpr const char* MSG_CREATE = "IMPOSSIBLE DE CREER SEND.DAT\n\n";
constexpr const char* MSG_WRITE = "ERREUR D'ECRITURE DANS SEND.DAT\n\n";
constexpr const char* MSG_READ = "ERREUR DE LECTURE DU FICHIER\n\n";
constexpr const char* MSG_SHORT = "FICHIER RACCOURCI PENDANT LA LECTURE\n\n";
constexpr const char* MSG_REPLACE = "IMPOSSIBLE DE REMPLACER SEND.DAT\n\n";
constexpr const char* MSG_CLOSE = "ERREUR DE FERMETURE DE SEND.DAT\n\n";
constexpr const char* MSG_NO_MEMORY = "MEMOIRE INSUFFISANTE\n\n";
constexpr char MSG_OLD_PROCESSOR[] = "PROCESSEUR 386 OU SUPERIEUR NECESSAIRE\n\n";

// What --help, -h (and /? where that is the custom) print after the banner.
// Lines under 80 columns, for a DOS screen.
constexpr const char* MSG_HELP =
    "USAGE : BRAXEL.EXE [PATH]FILENAME\n"
    "        BRAXEL.EXE --help | -h | --version\n"
    "\n"
    "DECOUPE FILENAME EN BLOCS DE 512 OCTETS, MET CHAQUE BLOC DANS UNE TRAME DE\n"
    "768 OCTETS ET ECRIT LES TRAMES DANS SEND.DAT, DANS LE REPERTOIRE COURANT,\n"
    "EN AFFICHANT LE CRC DE CHAQUE TRAME (CRC=XXXX).\n"
    "\n"
    "CODES DE SORTIE : 0 SEND.DAT ECRIT, 20 FICHIER NON TROUVE, 35 AUCUN FICHIER,\n"
    "40 SEND.DAT NON CREE, 41 ERREUR D'ECRITURE, 42 ERREUR DE LECTURE,\n"
    "43 FICHIER RACCOURCI, 44 CONSOLE, 45 SEND.DAT NON REMPLACE, 46 MEMOIRE,\n"
    "47 PROCESSEUR AVANT LE 386 (MS-DOS), 255 ERREUR DE FERMETURE ;\n"
    "130 APRES CTRL-C (LINUX, MS-DOS).\n"
    "\n"
    "MANUEL : man braxel (LINUX), README.TXT (WINDOWS, MS-DOS)\n\n";
constexpr const char* MSG_VERSION = "BRAXEL V" BRAXEL_VERSION "\n\n";

// The text of `a` followed by that of `b`, as one NUL-terminated string.
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> joined(const char (&a)[A], const char (&b)[B]) {
  std::array<char, A + B - 1> out{};
  for (std::size_t i = 0; i + 1 < A; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) out[A - 1 + i] = b[i];
  return out;
}

// The console of the run going on, for out_of_memory().
platform::Console* g_console = nullptr;

enum class Switch { help, version };

// braxel's one argument is a file to frame, whatever its name; these are
// switches only where no file has their name (not_opened()).
constexpr OptionSpec<Switch> SWITCHES[] = {
    {"--help", Switch::help},
    {"-h", Switch::help},
    {"/?", Switch::help},
    {"--version", Switch::version},
};

// The end of a run whose argument did not open: a help or version switch
// is one only where nothing has its name, so that a file called --help is
// framed and one that cannot be opened is not found, like any other.
int not_opened(platform::Console& console, const std::string& arg) {
  const OptionSpec<Switch>* s = find_option(SWITCHES, arg);
  if (s == nullptr || platform::name_exists(arg)) return finish_run(console, MSG_NOT_FOUND, EXIT_NOT_FOUND);
  return finish_run(console, s->id == Switch::help ? MSG_HELP : MSG_VERSION, EXIT_DONE);
}

int frame_file(platform::Console& console, std::unique_ptr<platform::InputFile> input,
               FrameBuffers& buffers) {
  auto output = platform::create_output(OUTPUT_NAME, input.get());
  if (!output) return finish_run(console, MSG_CREATE, EXIT_CREATE_FAILED);

  switch (write_frames(*input, *output, input->length(), console, buffers)) {
    case FrameStatus::ok: break;
    case FrameStatus::read_failed: return finish_run(console, MSG_READ, EXIT_READ_FAILED);
    case FrameStatus::input_short: return finish_run(console, MSG_SHORT, EXIT_INPUT_SHORT);
    case FrameStatus::output_failed: return finish_run(console, MSG_WRITE, EXIT_WRITE_FAILED);
    case FrameStatus::console_failed: return finish_run(console, nullptr, EXIT_CONSOLE_FAILED);
  }
  // The input may be send.dat itself, and Windows cannot replace a file
  // that is still open: close it before the new file takes its place.
  input.reset();

  // Every checksum line must have reached the console before the new
  // send.dat takes the old one's place: a run whose report was lost fails.
  if (!console.flush()) return EXIT_CONSOLE_FAILED;

  switch (output->commit()) {
    case platform::CommitStatus::ok: break;
    case platform::CommitStatus::close_failed: return finish_run(console, MSG_CLOSE, EXIT_CLOSE_FAILED);
    case platform::CommitStatus::replace_failed: return finish_run(console, MSG_REPLACE, EXIT_REPLACE_FAILED);
  }
  return finish_run(console, nullptr, EXIT_DONE);
}

}  // namespace

// The whole of what a run says on a processor older than the 386, for the
// DOS start-up, which checks the processor with 8086 instructions before
// any compiled code runs and prints this itself, each '\n' as CR LF.  No
// other build ever prints it.
extern "C" const std::array<char, sizeof BANNER + sizeof MSG_OLD_PROCESSOR - 1>
    braxel_old_processor_text = joined(BANNER, MSG_OLD_PROCESSOR);
extern "C" const unsigned char braxel_old_processor_status = EXIT_OLD_PROCESSOR;

int run(const std::vector<std::string>& args) {
  // A console that is send.dat would take even the banner and the refusal,
  // written over the old frames or after them: the run ends before a byte.
  if (platform::console_writes_to(OUTPUT_NAME)) return EXIT_CREATE_FAILED;
  platform::Console console;
  const InUse<platform::Console> in_use(g_console, console);
  console.write(BANNER);
  if (args.size() < 2) return finish_run(console, MSG_USAGE, EXIT_USAGE);

  auto input = platform::open_input(args[1]);
  if (!input) return not_opened(console, args[1]);
  // The one large block of memory a run needs, taken before send.dat is
  // touched: a run that cannot have it changes nothing.
  const auto buffers = std::make_unique<FrameBuffers>();
  return frame_file(console, std::move(input), *buffers);
}

void out_of_memory() {
  if (g_console != nullptr) {
    finish_run(*g_console, MSG_NO_MEMORY, EXIT_NO_MEMORY);
  } else {
    // Still reading the arguments: nothing has been shown yet, so a console
    // is made here to say what a run would have said.
    platform::Console early;
    early.write(BANNER);
    finish_run(early, MSG_NO_MEMORY, EXIT_NO_MEMORY);
  }
  platform::abandon_run(EXIT_NO_MEMORY);
}

}  // namespace braxel
