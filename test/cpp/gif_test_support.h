// Building blocks for reader tests: an LSB-first code packer, a small LZW encoder with knobs
// for the stream shapes a decoder must survive, and a GIF builder that lays blocks out byte by
// byte (so that hostile streams can be written exactly).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gifsmith::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Packs codes least significant bit first, as GIF image data does.
class CodeWriter {
 public:
  void put(uint32_t code, unsigned width) {
    acc_ |= uint64_t(code) << count_;
    count_ += width;
    while (count_ >= 8) {
      bytes_.push_back(uint8_t(acc_));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  Bytes finish() {
    if (count_ > 0) bytes_.push_back(uint8_t(acc_));
    acc_ = 0;
    count_ = 0;
    return std::move(bytes_);
  }

 private:
  Bytes bytes_;
  uint64_t acc_ = 0;
  unsigned count_ = 0;
};

struct EncodeOptions {
  bool leadingClear = true;
  bool endCode = true;
  // Clear when the 4096-entry table is full; false keeps coding at 12 bits with the full table
  // (a "deferred clear", which decoders must follow).
  bool clearWhenFull = true;
};

// Plain dictionary LZW encoder, written for clarity rather than speed. Its code widths follow
// the decoder's rule: the width grows once the decoder's next entry would not fit.
inline Bytes lzwEncode(const Bytes& indices, int minCodeSize, EncodeOptions options = {}) {
  const uint32_t clear = 1u << minCodeSize;
  const uint32_t end = clear + 1;
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
  uint32_t next = clear + 2;
  unsigned width = minCodeSize + 1;
  CodeWriter w;
  auto reset = [&] {
    table.clear();
    next = clear + 2;
    width = minCodeSize + 1;
  };
  if (options.leadingClear) w.put(clear, width);
  auto emit = [&](uint32_t code) {
    w.put(code, width);
    // The encoder's table runs one entry ahead of the decoder's.
    if (next < 4096) ++next;
    if (next > (1u << width) && width < 12) ++width;
  };
  size_t i = 0;
  std::optional<uint32_t> prefix;
  while (i < indices.size()) {
    const uint8_t c = indices[i];
    if (!prefix) {
      prefix = c;
      ++i;
      continue;
    }
    auto it = table.find({*prefix, c});
    if (it != table.end()) {
      prefix = it->second;
      ++i;
      continue;
    }
    const uint32_t entry = next;
    emit(*prefix);
    if (entry < 4096) table[{*prefix, c}] = entry;
    prefix = c;
    ++i;
    if (next == 4096 && options.clearWhenFull) {
      w.put(clear, width);
      reset();
    }
  }
  if (prefix) {
    w.put(*prefix, width);
    if (next < 4096) ++next;
    if (next > (1u << width) && width < 12) ++width;
  }
  if (options.endCode) w.put(end, width);
  return w.finish();
}

// Cuts data into sub-blocks of at most `blockSize` bytes and adds the terminator.
inline Bytes subBlocks(const Bytes& data, size_t blockSize = 255) {
  Bytes out;
  for (size_t i = 0; i < data.size(); i += blockSize) {
    const size_t n = std::min(blockSize, data.size() - i);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + i, data.begin() + i + n);
  }
  out.push_back(0);
  return out;
}

// A palette of `colours` distinct colours, padded to a whole colour table.
inline Bytes testPalette(size_t colours) {
  Bytes p;
  for (size_t i = 0; i < colours; ++i) {
    p.push_back(uint8_t(i * 7 + 1));
    p.push_back(uint8_t(i * 13 + 2));
    p.push_back(uint8_t(255 - i));
  }
  return p;
}

// The colour table size field N for a table of `bytes` (3 * 2^(N+1)), padding to fit.
inline uint8_t tableSizeField(size_t bytes) {
  uint8_t n = 0;
  while ((size_t(3) << (n + 1)) < bytes && n < 7) ++n;
  return n;
}

inline Bytes padTable(Bytes table) {
  table.resize(size_t(3) << (tableSizeField(table.size()) + 1), 0);
  return table;
}

struct ImageSpec {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  std::optional<Bytes> localPalette;  // padded to a whole table
  int minCodeSize = 8;
  Bytes lzw;  // joined image data
  size_t blockSize = 255;
};

class GifBuilder {
 public:
  explicit GifBuilder(std::string_view signature = "GIF89a") { bytes_.assign(signature.begin(), signature.end()); }
  // Logical screen descriptor and, when given, the global colour table.
  GifBuilder& screen(uint16_t w, uint16_t h, const std::optional<Bytes>& global, uint8_t background = 0) {
    le16(w);
    le16(h);
    uint8_t flags = 0;
    if (global) flags = 0x80 | tableSizeField(global->size());
    bytes_.push_back(flags);
    bytes_.push_back(background);
    bytes_.push_back(0);
    if (global) append(padTable(*global));
    return *this;
  }
  GifBuilder& gce(uint16_t delay, uint8_t disposal, std::optional<uint8_t> transparent, bool userInput = false) {
    const uint8_t flags = uint8_t((disposal & 7) << 2 | (userInput ? 2 : 0) | (transparent ? 1 : 0));
    append({0x21, 0xF9, 4, flags, uint8_t(delay), uint8_t(delay >> 8), transparent.value_or(0), 0});
    return *this;
  }
  GifBuilder& extension(uint8_t label, const Bytes& data, size_t blockSize = 255) {
    append({0x21, label});
    append(subBlocks(data, blockSize));
    return *this;
  }
  GifBuilder& netscapeLoop(uint16_t count) {
    append({0x21, 0xFF, 11});
    const char* id = "NETSCAPE2.0";
    append(Bytes(id, id + 11));
    append({3, 1, uint8_t(count), uint8_t(count >> 8), 0});
    return *this;
  }
  GifBuilder& image(const ImageSpec& s) {
    bytes_.push_back(0x2C);
    le16(s.left);
    le16(s.top);
    le16(s.width);
    le16(s.height);
    uint8_t flags = s.interlaced ? 0x40 : 0;
    if (s.localPalette) flags = static_cast<uint8_t>(flags | 0x80 | tableSizeField(s.localPalette->size()));
    bytes_.push_back(flags);
    if (s.localPalette) append(padTable(*s.localPalette));
    bytes_.push_back(uint8_t(s.minCodeSize));
    append(subBlocks(s.lzw, s.blockSize));
    return *this;
  }
  // An image whose data is `indices` encoded with `minCodeSize`.
  GifBuilder& frame(uint16_t w, uint16_t h, const Bytes& indices, int minCodeSize = 8, EncodeOptions options = {}) {
    ImageSpec s;
    s.width = w;
    s.height = h;
    s.minCodeSize = minCodeSize;
    s.lzw = lzwEncode(indices, minCodeSize, options);
    return image(s);
  }
  GifBuilder& raw(const Bytes& b) {
    append(b);
    return *this;
  }
  GifBuilder& trailer() {
    bytes_.push_back(0x3B);
    return *this;
  }
  Bytes bytes() const { return bytes_; }

 private:
  void le16(uint16_t v) {
    bytes_.push_back(uint8_t(v));
    bytes_.push_back(uint8_t(v >> 8));
  }
  void append(const Bytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  Bytes bytes_;
};

// Deterministic pseudo-random numbers (xorshift), so that every run builds the same inputs.
class TestRng {
 public:
  explicit TestRng(uint64_t seed) : s_(seed ? seed : 1) {}
  uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  uint32_t below(uint32_t n) { return uint32_t(next() % n); }

 private:
  uint64_t s_;
};

}  // namespace gifsmith::testing
