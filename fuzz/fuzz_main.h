// The libFuzzer side of a check: an input whose check reports a broken expectation stops the
// run with that text, so that libFuzzer saves the input as a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace gifsmith::fuzz {

inline int runCheck(std::string (*check)(std::span<const uint8_t>), const uint8_t* data, size_t size) {
  const std::string failure = check(std::span<const uint8_t>(data, size));
  if (!failure.empty()) {
    std::fprintf(stderr, "gifsmith fuzz check failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace gifsmith::fuzz
