// libFuzzer target: see optimize_check.h for the input layout and what is checked.
#include "fuzz_main.h"
#include "optimize_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return gifsmith::fuzz::runCheck(&gifsmith::fuzz::optimizecheck::check, data, size);
}
