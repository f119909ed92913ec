// Fuzz check of the hexadecimal colour rules.
//
// The input is cut at every 0x00 byte into strings of arbitrary bytes, which parseHexRgba and
// parseHexRgb must read exactly as a direct transcription of the rules does (result bytes,
// which string fails and why, and the body it reports). The raw input bytes are also taken as
// colours: formatHex, then shortenHex, must give strings that parse back to the same bytes;
// and shortenHex of those strings that begin with '#' shortens exactly the ones it should.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/messages.h"
#include "core/colour/hex.h"
#include "fuzz_support.h"

namespace gifsmith::fuzz::hexcheck {

inline int digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The rules as written: strip leading '#'; widen a body of an accepted length to eight bytes;
// each two-byte group is two digits or '+' and one digit.
inline Outcome referenceParse(const std::vector<std::string>& strings, std::vector<uint8_t>& out, bool alpha) {
  for (const std::string& s : strings) {
    size_t start = 0;
    while (start < s.size() && s[start] == '#') ++start;
    const std::string body = s.substr(start);
    std::string text;
    const size_t n = body.size();
    if (n == 3 || (alpha && n == 4)) {
      for (char c : body) text += std::string(2, c);
    } else if (n == 6 || (alpha && n == 8)) {
      text = body;
    } else {
      return Error::invalidArg(messages::kInvalidHex + body);
    }
    if (text.size() == 6) text += "FF";
    const int groups = alpha ? 4 : 3;
    uint8_t value[4];
    for (int g = 0; g < groups; ++g) {
      const char a = text[2 * g], b = text[2 * g + 1];
      const int lo = digit(static_cast<unsigned char>(b));
      const int hi = a == '+' ? 0 : digit(static_cast<unsigned char>(a));
      if (lo < 0 || hi < 0) return Error::generic(alpha ? messages::kHexToRgbaDigit : messages::kHexToRgbDigit);
      value[g] = static_cast<uint8_t>(hi * 16 + lo);
    }
    out.insert(out.end(), value, value + groups);
  }
  return {};
}

inline std::string check(std::span<const uint8_t> bytes) {
  Verdict v;
  std::vector<std::string> strings(1);
  for (uint8_t b : bytes) {
    if (b == 0) {
      strings.emplace_back();
    } else {
      strings.back() += static_cast<char>(b);
    }
  }
  for (int alpha = 0; alpha < 2; ++alpha) {
    // Some bytes already in `out`: they must stay.
    std::vector<uint8_t> got = {1, 2, 3}, want = {1, 2, 3};
    const Outcome e = alpha ? hex::parseHexRgba(strings, got) : hex::parseHexRgb(strings, got);
    const Outcome r = referenceParse(strings, want, alpha != 0);
    const char* which = alpha ? "parseHexRgba" : "parseHexRgb";
    v.expect(e.ok() == r.ok(), "success differs from the rules", which);
    if (!e.ok() && !r.ok()) {
      v.expect(e.error().status == r.error().status, "status differs from the rules", which);
      v.expect(e.error().reason == r.error().reason, "reported text differs from the rules", which);
    }
    v.expect(got == want, "parsed bytes differ from the rules", which);
  }

  // shortenHex of other strings that begin with '#': the short form exactly of "#" and 3 or 4
  // pairs of equal bytes, any other string unchanged.
  for (const std::string& s : strings) {
    if (s.empty() || s[0] != '#') continue;
    bool shortens = s.size() == 7 || s.size() == 9;
    for (size_t k = 1; shortens && k < s.size(); k += 2) shortens = s[k] == s[k + 1];
    std::string want = s;
    if (shortens) {
      want = "#";
      for (size_t k = 1; k < s.size(); k += 2) want += s[k];
    }
    v.expect(hex::shortenHex(s) == want, "shortenHex of an arbitrary string", s);
  }

  // Formatting: the input bytes as colours of 3 and of 4 components.
  for (size_t components = 3; components <= 4; ++components) {
    for (size_t i = 0; i + components <= bytes.size() && i < 64 * components; i += components) {
      const uint8_t* c = bytes.data() + i;
      const std::string s = hex::formatHex(c, components);
      bool wellFormed = s.size() == 1 + 2 * components && s[0] == '#';
      for (size_t k = 1; k < s.size(); ++k) {
        wellFormed = wellFormed && ((s[k] >= '0' && s[k] <= '9') || (s[k] >= 'A' && s[k] <= 'F'));
      }
      v.expect(wellFormed, "formatHex is not '#' and upper-case digits", s);
      const std::string shortForm = hex::shortenHex(s);
      bool pairsEqual = true;
      for (size_t k = 0; k < components; ++k) pairsEqual = pairsEqual && (c[k] >> 4) == (c[k] & 15);
      v.expect(shortForm.size() == (pairsEqual ? 1 + components : s.size()), "shortenHex length", s);
      for (const std::string& form : {s, shortForm}) {
        std::vector<uint8_t> back;
        const Outcome e = components == 4 ? hex::parseHexRgba({form}, back) : hex::parseHexRgb({form}, back);
        v.expect(e.ok() && back.size() == components && std::equal(back.begin(), back.end(), c),
                 "a formatted colour does not parse back",
                 form);
      }
    }
  }
  return v.text();
}

}  // namespace gifsmith::fuzz::hexcheck
