#include "driver.h"

#include <memory>

#include "frame/frame_writer.h"
#include "platform/platform.h"

#ifndef BRAXEL_VERSION
#error "BRAXEL_VERSION must come from the build"
#endif

namespace braxel {
namespace {

constexpr const char* BANNER =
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

// The console of the run going on, for out_of_memory().
platform::Console* g_console = nullptr;

class ConsoleInUse {
 public:
  explicit ConsoleInUse(platform::Console& console) { g_console = &console; }
  ~ConsoleInUse() { g_console = nullptr; }
  ConsoleInUse(const ConsoleInUse&) = delete;
  ConsoleInUse& operator=(const ConsoleInUse&) = delete;
};

int frame_file(platform::Console& console, const std::string& name, FrameBuffers& buffers) {
  auto input = platform::open_input(name);
  if (!input) return finish_run(console, MSG_NOT_FOUND, EXIT_NOT_FOUND);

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

int run(const std::vector<std::string>& args) {
  platform::Console console;
  const ConsoleInUse in_use(console);
  console.write(BANNER);
  if (args.size() < 2) return finish_run(console, MSG_USAGE, EXIT_USAGE);

  // The one large block of memory a run needs, taken before send.dat is
  // touched: a run that cannot have it changes nothing.
  const auto buffers = std::make_unique<FrameBuffers>();
  return frame_file(console, args[1], *buffers);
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
