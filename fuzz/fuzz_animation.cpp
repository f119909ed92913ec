// libFuzzer target: see animation_check.h for the input layout and what is checked.
#include "fuzz_main.h"
#include "animation_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return gifsmith::fuzz::runCheck(&gifsmith::fuzz::anim::check, data, size);
}
