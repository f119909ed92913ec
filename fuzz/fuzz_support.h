// Shared pieces of the fuzz checks: taking values from the input, and recording the first
// expectation that did not hold.
//
// Every check is a plain function from bytes to a verdict (empty when everything held), kept
// in a header so that the libFuzzer targets in this folder and the replay of saved inputs in
// test/cpp/crashers_test.cpp run exactly the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace gifsmith::fuzz {

// Reads values from the front of the input; once it is used up every value reads as 0.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit FuzzInput(std::span<const uint8_t> bytes) : FuzzInput(bytes.data(), bytes.size()) {}

  size_t remaining() const { return size_ - pos_; }

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() {
    const uint16_t lo = byte();
    return static_cast<uint16_t>(lo | byte() << 8);
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | uint32_t{u16()} << 16;
  }
  bool flag() { return (byte() & 1) != 0; }
  // A value in lo..hi (inclusive) taken from one or two bytes.
  uint32_t inRange(uint32_t lo, uint32_t hi) {
    const uint32_t span = hi - lo + 1;
    const uint32_t raw = span <= 256 ? byte() : u16();
    return lo + raw % span;
  }
  // Up to `n` bytes, fewer when the input runs out.
  std::span<const uint8_t> bytes(size_t n) {
    const size_t take = n < remaining() ? n : remaining();
    std::span<const uint8_t> out(data_ + pos_, take);
    pos_ += take;
    return out;
  }
  std::span<const uint8_t> rest() { return bytes(remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Small deterministic generator for pixel data seeded from the input (splitmix64).
class Mixer {
 public:
  explicit Mixer(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

// The first expectation of a run that failed. Later failures are not recorded: they usually
// follow from the first.
class Verdict {
 public:
  // Records `what` (and the optional detail) when `ok` is false; returns `ok`.
  bool expect(bool ok, const char* what, const std::string& detail = {}) {
    if (!ok && failure_.empty()) {
      failure_ = what;
      if (!detail.empty()) failure_ += " (" + detail + ")";
    }
    return ok;
  }
  bool failed() const { return !failure_.empty(); }
  const std::string& text() const { return failure_; }

 private:
  std::string failure_;
};

}  // namespace gifsmith::fuzz
