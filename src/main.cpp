#include "driver.h"
#include "platform.h"

int main(int argc, char** argv) {
  braxel::platform::install_interrupt_cleanup();
  return braxel::run(braxel::platform::arguments(argc, argv));
}
