// The main of every test executable: the process is set up as a test process (virtual clock,
// own registry file, hooks that fail the test on an unscripted message box) before any test runs.
#include <gtest/gtest.h>

#include "process.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  orvtest::SetUpProcess(argc, argv);
  return RUN_ALL_TESTS();
}
