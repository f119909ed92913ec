// libFuzzer target: see quantize_check.h for the input layout and what is checked.
#include "fuzz_main.h"
#include "quantize_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return gifsmith::fuzz::runCheck(&gifsmith::fuzz::quantize::check, data, size);
}
