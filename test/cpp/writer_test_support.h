// Test-side helpers for the writer tests: a plain LZW decoder and a literal LZW encoder that
// share no code with src/core/codec, a minimal GIF block walker, and deterministic index images.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace writer_test {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Reference LZW decoder. Strict: the stream must start with a clear code, every code must be
// known (or the one being defined), it must end with an end code whose byte is padded with
// zero bits, and nothing may follow. Records each code with the width it was read at.

struct Code {
  uint16_t value;
  uint8_t width;
};

struct Decoded {
  std::string error;  // empty when the stream is well formed
  Bytes indices;
  std::vector<Code> codes;
};

inline Decoded lzwDecode(const Bytes& data, unsigned m) {
  Decoded r;
  if (m < 2 || m > 8) {
    r.error = "bad minimum code size";
    return r;
  }
  const unsigned clear = 1u << m, end = clear + 1;
  std::vector<int> prefix(4096, -1);
  std::vector<uint8_t> suffix(4096, 0), first(4096, 0);
  for (unsigned i = 0; i < clear; ++i) suffix[i] = first[i] = static_cast<uint8_t>(i);
  unsigned width = m + 1, next = clear + 2;
  int prev = -1;
  size_t bitPos = 0;
  const size_t totalBits = data.size() * 8;
  auto read = [&](unsigned w, unsigned& out) {
    if (bitPos + w > totalBits) return false;
    out = 0;
    for (unsigned i = 0; i < w; ++i, ++bitPos) out |= ((data[bitPos / 8] >> (bitPos % 8)) & 1u) << i;
    return true;
  };
  auto emit = [&](unsigned code) {
    Bytes s;
    for (int c = static_cast<int>(code); c >= 0; c = prefix[c]) s.push_back(suffix[c]);
    r.indices.insert(r.indices.end(), s.rbegin(), s.rend());
  };
  bool seenAny = false;
  for (;;) {
    unsigned code;
    if (!read(width, code)) {
      r.error = "data ran out before the end code";
      return r;
    }
    r.codes.push_back({static_cast<uint16_t>(code), static_cast<uint8_t>(width)});
    if (!seenAny && code != clear) {
      r.error = "stream does not start with a clear code";
      return r;
    }
    seenAny = true;
    if (code == clear) {
      width = m + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    if (code == end) break;
    if (prev < 0) {
      if (code >= clear) {
        r.error = "first code after clear is not a single index";
        return r;
      }
      emit(code);
    } else if (code < next) {
      emit(code);
      if (next < 4096) {
        prefix[next] = prev;
        suffix[next] = first[code];
        first[next] = first[prev];
        ++next;
      }
    } else if (code == next && next < 4096) {
      prefix[next] = prev;
      suffix[next] = first[prev];
      first[next] = first[prev];
      ++next;
      emit(code);
    } else {
      r.error = "code " + std::to_string(code) + " not yet defined";
      return r;
    }
    if (next == (1u << width) && width < 12) ++width;
    prev = static_cast<int>(code);
  }
  // Padding bits of the last byte must be zero and no byte may follow.
  for (; bitPos % 8 != 0; ++bitPos)
    if ((data[bitPos / 8] >> (bitPos % 8)) & 1u) r.error = "non-zero padding bits";
  if (bitPos / 8 != data.size()) r.error = "bytes after the end code";
  return r;
}

// Where the clear codes stand among a decoded stream's codes.
inline std::vector<size_t> clearPositions(const Decoded& d, unsigned m) {
  std::vector<size_t> at;
  for (size_t i = 0; i < d.codes.size(); ++i)
    if (d.codes[i].value == (1u << m)) at.push_back(i);
  return at;
}

// Empty when every clear after the first comes as soon as the table is full: exactly one code
// after each of the 4096 - (clear + 2) strings a table holds, written at 12 bits like the code
// before it, with the code after it back at m + 1 bits. Otherwise the first rule broken.
inline std::string clearsAfterFullTablesFault(const Decoded& d, unsigned m) {
  const std::vector<size_t> clears = clearPositions(d, m);
  const size_t between = 4096 - ((1u << m) + 2) + 1;
  for (size_t k = 1; k < clears.size(); ++k) {
    const std::string at = "clear " + std::to_string(k) + " (code " + std::to_string(clears[k]) + "): ";
    if (clears[k] - clears[k - 1] - 1 != between)
      return at + std::to_string(clears[k] - clears[k - 1] - 1) + " codes after the last";
    if (d.codes[clears[k]].width != 12) return at + "not written at 12 bits";
    if (d.codes[clears[k] - 1].width != 12) return at + "the code before it not at 12 bits";
    if (clears[k] + 1 < d.codes.size() && d.codes[clears[k] + 1].width != m + 1)
      return at + "the code after it not at m + 1 bits";
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Literal LZW encoder: a dictionary of index strings, codes written one bit at a time. Follows
// the compression rules step by step without any of the fast encoder's tricks.

inline unsigned minCodeSizeOf(const Bytes& indices) {
  unsigned largest = 0;
  for (uint8_t v : indices) largest = v > largest ? v : largest;
  unsigned bits = 0;
  while ((1u << bits) <= largest) ++bits;
  return bits < 2 ? 2 : bits;
}

inline Bytes literalLzw(const Bytes& indices, unsigned m) {
  Bytes out;
  size_t bitCount = 0;
  auto put = [&](unsigned code, unsigned width) {
    for (unsigned i = 0; i < width; ++i, ++bitCount) {
      if (bitCount % 8 == 0) out.push_back(0);
      out.back() |= static_cast<uint8_t>(((code >> i) & 1u) << (bitCount % 8));
    }
  };
  const unsigned clear = 1u << m;
  // Strings of indices as std::string keys, one char per index.
  std::map<std::string, unsigned> dict;
  unsigned width = 0, nextFree = 0;
  auto reset = [&] {
    dict.clear();
    for (unsigned i = 0; i < clear; ++i) dict[std::string(1, static_cast<char>(i))] = i;
    width = m + 1;
    nextFree = clear + 2;
  };
  reset();
  put(clear, width);
  std::string current;
  for (uint8_t v : indices) {
    std::string extended = current + static_cast<char>(v);
    if (dict.count(extended)) {
      current = std::move(extended);
      continue;
    }
    if (nextFree == 4096) {
      put(dict.at(current), width);
      put(clear, width);
      reset();
    } else {
      put(dict.at(current), width);
      const unsigned given = nextFree++;
      dict[extended] = given;
      if (given == (1u << width) && width < 12) ++width;
    }
    current = std::string(1, static_cast<char>(v));
  }
  if (!current.empty()) {
    put(dict.at(current), width);
    if (nextFree == (1u << width) && width < 12) ++width;
  }
  put(clear + 1, width);
  return out;
}

// Cuts a code stream into GIF data sub-blocks and adds the terminator.
inline Bytes subBlocks(const Bytes& data) {
  Bytes out;
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = data.size() - at < 255 ? data.size() - at : 255;
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
  }
  out.push_back(0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Minimal GIF walker for streams this writer produces: collects the screen, the looping
// extensions and per image its control extension, descriptor, colour table and LZW data.

struct ParsedImage {
  bool hasGce = false;
  uint8_t gcePacked = 0;
  uint16_t delay = 0;
  uint8_t transparentIndex = 0;
  uint16_t left = 0, top = 0, width = 0, height = 0;
  uint8_t packed = 0;
  Bytes localTable;
  uint8_t minCodeSize = 0;
  Bytes lzw;  // sub-blocks joined
};

struct ParsedGif {
  std::string error;
  uint16_t width = 0, height = 0;
  uint8_t packed = 0;
  Bytes globalTable;
  std::vector<uint16_t> loopCounts;
  std::vector<ParsedImage> images;
  bool trailer = false;
};

inline ParsedGif parseGif(const Bytes& g) {
  ParsedGif p;
  size_t at = 0;
  auto need = [&](size_t n) {
    if (at + n > g.size()) {
      if (p.error.empty()) p.error = "truncated at " + std::to_string(at);
      return false;
    }
    return true;
  };
  auto u16 = [&](size_t i) { return static_cast<uint16_t>(g[i] | (g[i + 1] << 8)); };
  auto readSubBlocks = [&](Bytes* into) {
    for (;;) {
      if (!need(1)) return false;
      const uint8_t n = g[at++];
      if (n == 0) return true;
      if (!need(n)) return false;
      if (into) into->insert(into->end(), g.begin() + at, g.begin() + at + n);
      at += n;
    }
  };
  if (!need(13)) return p;
  if (std::string(g.begin(), g.begin() + 6) != "GIF89a") {
    p.error = "bad signature";
    return p;
  }
  p.width = u16(6);
  p.height = u16(8);
  p.packed = g[10];
  at = 13;
  if (p.packed & 0x80) {
    const size_t n = size_t{3} << ((p.packed & 7) + 1);
    if (!need(n)) return p;
    p.globalTable.assign(g.begin() + at, g.begin() + at + n);
    at += n;
  }
  ParsedImage pending;
  while (need(1)) {
    const uint8_t kind = g[at++];
    if (kind == 0x3B) {
      p.trailer = true;
      if (at != g.size()) p.error = "bytes after the trailer";
      return p;
    }
    if (kind == 0x21) {
      if (!need(1)) return p;
      const uint8_t label = g[at++];
      if (label == 0xF9) {
        if (!need(6) || g[at] != 4 || g[at + 5] != 0) {
          if (p.error.empty()) p.error = "bad graphic control extension";
          return p;
        }
        pending.hasGce = true;
        pending.gcePacked = g[at + 1];
        pending.delay = u16(at + 2);
        pending.transparentIndex = g[at + 4];
        at += 6;
      } else if (label == 0xFF) {
        Bytes body;
        if (!readSubBlocks(&body)) return p;
        if (body.size() == 14 && std::string(body.begin(), body.begin() + 11) == "NETSCAPE2.0" && body[11] == 1)
          p.loopCounts.push_back(static_cast<uint16_t>(body[12] | (body[13] << 8)));
      } else if (!readSubBlocks(nullptr)) {
        return p;
      }
    } else if (kind == 0x2C) {
      if (!need(9)) return p;
      pending.left = u16(at);
      pending.top = u16(at + 2);
      pending.width = u16(at + 4);
      pending.height = u16(at + 6);
      pending.packed = g[at + 8];
      at += 9;
      if (pending.packed & 0x80) {
        const size_t n = size_t{3} << ((pending.packed & 7) + 1);
        if (!need(n)) return p;
        pending.localTable.assign(g.begin() + at, g.begin() + at + n);
        at += n;
      }
      if (!need(1)) return p;
      pending.minCodeSize = g[at++];
      if (!readSubBlocks(&pending.lzw)) return p;
      p.images.push_back(std::move(pending));
      pending = ParsedImage{};
    } else {
      p.error = "unknown block " + std::to_string(kind) + " at " + std::to_string(at - 1);
      return p;
    }
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Deterministic index images.

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 32);
  }
};

// Independent uniform indices below `colours`.
inline Bytes noiseImage(size_t pixels, unsigned colours, uint64_t seed) {
  Rng r(seed);
  Bytes v(pixels);
  for (auto& x : v) x = static_cast<uint8_t>(r.next() % colours);
  return v;
}

// A smooth field over `colours` levels plus a little dither: what a quantised photo looks like.
inline Bytes smoothImage(unsigned w, unsigned h, unsigned colours, uint64_t seed) {
  Rng r(seed);
  Bytes v(size_t{w} * h);
  const double ph = static_cast<double>(seed % 97) * 0.37;
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const double fx = x * 0.021 + ph, fy = y * 0.017 - ph;
      double f = 0.5 + 0.22 * __builtin_sin(fx + 0.7 * __builtin_sin(fy)) + 0.18 * __builtin_cos(fy * 1.3 - 0.4 * fx) +
                 0.05 * __builtin_sin(fx * 3.1 + fy * 2.3);
      f += ((r.next() & 0xFF) / 255.0 - 0.5) * (3.0 / colours);
      int level = static_cast<int>(f * colours);
      level = level < 0 ? 0 : (level >= static_cast<int>(colours) ? colours - 1 : level);
      v[size_t{y} * w + x] = static_cast<uint8_t>(level);
    }
  return v;
}

// Long horizontal runs of few values.
inline Bytes runsImage(size_t pixels, unsigned colours, uint64_t seed) {
  Rng r(seed);
  Bytes v;
  v.reserve(pixels);
  while (v.size() < pixels) {
    const size_t run = 1 + r.next() % 600;
    const uint8_t value = static_cast<uint8_t>(r.next() % colours);
    for (size_t i = 0; i < run && v.size() < pixels; ++i) v.push_back(value);
  }
  return v;
}

// Runs of 1 to `longest` pixels of one index each, mostly long enough that most pixels repeat
// the one before (the encoder's run short cut), the next index always a different one.
inline Bytes shortRunsImage(size_t pixels, unsigned colours, size_t longest, uint64_t seed) {
  Rng r(seed);
  Bytes v;
  v.reserve(pixels);
  uint8_t value = 0;
  while (v.size() < pixels) {
    const size_t run = 1 + r.next() % longest;
    value = static_cast<uint8_t>((value + 1 + r.next() % (colours - 1)) % colours);
    for (size_t i = 0; i < run && v.size() < pixels; ++i) v.push_back(value);
  }
  return v;
}

inline std::optional<Bytes> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The conformance corpus: GIFSMITH_CORPUS (environment) first, then the build's default.
inline std::string corpusDir() {
  if (const char* env = std::getenv("GIFSMITH_CORPUS")) return env;
#ifdef GIFSMITH_CORPUS_DIR
  return GIFSMITH_CORPUS_DIR;
#else
  return "";
#endif
}

}  // namespace writer_test
