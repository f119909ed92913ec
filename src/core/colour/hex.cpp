#include "core/colour/hex.h"

#include "core/common/messages.h"

namespace gifsmith::hex {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int digitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A group of two bytes reads as an unsigned hexadecimal number: two digits, or a plus sign
// followed by one digit ("+F" is 15). Returns -1 for anything else.
int groupValue(char a, char b) {
  int lo = digitValue(static_cast<unsigned char>(b));
  if (lo < 0) return -1;
  if (a == '+') return lo;
  int hi = digitValue(static_cast<unsigned char>(a));
  if (hi < 0) return -1;
  return hi * 16 + lo;
}

// Expands a body of an accepted length into `groups` two-byte groups (alpha "FF" when the
// body has none). Returns false for a length that is not accepted.
bool expandBody(std::string_view body, bool withAlpha, char (&text)[8]) {
  switch (body.size()) {
    case 3:
    case 4:
      if (body.size() == 4 && !withAlpha) return false;
      for (size_t i = 0; i < body.size(); ++i) text[2 * i] = text[2 * i + 1] = body[i];
      if (body.size() == 3) text[6] = text[7] = 'F';
      return true;
    case 6:
    case 8:
      if (body.size() == 8 && !withAlpha) return false;
      for (size_t i = 0; i < body.size(); ++i) text[i] = body[i];
      if (body.size() == 6) text[6] = text[7] = 'F';
      return true;
    default: return false;
  }
}

Outcome parse(const std::vector<std::string>& strings, std::vector<uint8_t>& out, bool withAlpha) {
  const size_t components = withAlpha ? 4 : 3;
  out.reserve(out.size() + strings.size() * components);
  for (const std::string& s : strings) {
    std::string_view body(s);
    while (!body.empty() && body.front() == '#') body.remove_prefix(1);
    char text[8];
    if (!expandBody(body, withAlpha, text)) return Error::invalidArg(messages::kInvalidHex + std::string(body));
    uint8_t value[4];
    for (size_t g = 0; g < components; ++g) {
      int v = groupValue(text[2 * g], text[2 * g + 1]);
      if (v < 0) return Error::generic(withAlpha ? messages::kHexToRgbaDigit : messages::kHexToRgbDigit);
      value[g] = static_cast<uint8_t>(v);
    }
    out.insert(out.end(), value, value + components);
  }
  return {};
}

}  // namespace

std::string formatHex(const uint8_t* components, size_t count) {
  std::string s(1 + 2 * count, '#');
  for (size_t i = 0; i < count; ++i) {
    s[1 + 2 * i] = kDigits[components[i] >> 4];
    s[2 + 2 * i] = kDigits[components[i] & 15];
  }
  return s;
}

std::string shortenHex(std::string s) {
  if (s.size() != 7 && s.size() != 9) return s;
  for (size_t i = 1; i < s.size(); i += 2) {
    if (s[i] != s[i + 1]) return s;
  }
  std::string shortForm(1 + (s.size() - 1) / 2, '#');
  for (size_t i = 1, j = 1; i < s.size(); i += 2, ++j) shortForm[j] = s[i];
  return shortForm;
}

Outcome parseHexRgba(const std::vector<std::string>& strings, std::vector<uint8_t>& out) {
  return parse(strings, out, true);
}

Outcome parseHexRgb(const std::vector<std::string>& strings, std::vector<uint8_t>& out) {
  return parse(strings, out, false);
}

}  // namespace gifsmith::hex
