// Entry of the suites that run the operations as the command line does: no toolkit, no
// window, the console's face of the services; confined to loopback like every test binary.
#include <gtest/gtest.h>

#include "common/net_guard.h"
#include "faces/console/console_face.h"
#include "link/link_settings.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  link_settings().confine_to_loopback = true;
  ConsoleOptions options;
  options.quiet = true;  // the runs' lines only where one fails
  console_face_install(options);
  const int result = RUN_ALL_TESTS();
  return net_guard_exit(result);
}
