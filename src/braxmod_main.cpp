#include <new>

#include "braxmod_driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // As braxel's: a closed standard descriptor must not become the output.
  if (!braxel::platform::claim_standard_descriptors()) return braxel::EXIT_CONSOLE_FAILED;
  std::set_new_handler(braxel::mod::out_of_memory);
  braxel::platform::install_interrupt_cleanup();
  return braxel::mod::run(braxel::platform::arguments(argc, argv));
}
