// The console through the C runtime's stdout, for the platforms that have
// one: the runtime turns each '\n' into the host's line end.

#include <cstdio>

#include "platform/platform.h"

namespace braxel::platform {

bool Console::write(const std::uint8_t* buf, std::size_t n) {
  return std::fwrite(buf, 1, n, stdout) == n;
}

bool Console::write(const char* text) { return std::fputs(text, stdout) >= 0; }

bool Console::flush() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

bool write_error(const char* text) { return std::fputs(text, stderr) >= 0 && std::fflush(stderr) == 0; }

}  // namespace braxel::platform
