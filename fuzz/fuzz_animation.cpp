// libFuzzer target: see animation_check.h for the input layout and what is checked.
#include "animation_check.h"
#include "fuzz_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return gifsmith::fuzz::runCheck(&gifsmith::fuzz::anim::check, data, size);
}
