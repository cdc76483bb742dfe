#include <new>

#include "driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // First of all: until then, a closed standard descriptor is free for the
  // next file opened to take, and the console would write into it.
  if (!braxel::platform::claim_standard_descriptors()) return braxel::EXIT_CONSOLE_FAILED;
  std::set_new_handler(braxel::out_of_memory);
  braxel::platform::install_interrupt_cleanup();
  return braxel::run(braxel::platform::arguments(argc, argv));
}
