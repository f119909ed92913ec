// GIF LZW compression that chooses its strings by looking a few codes ahead instead of always
// taking the longest match (flexible parsing, extended over several codes).
//
// A GIF decoder builds its code table the same way whatever codes it reads: after each code,
// the previous code's string plus the first index of the current one. So any sequence of codes
// whose strings are in the table at the time and spell out the indices is a valid stream, not
// only the greedy one. At each position this coder looks at the longest match and the prefixes
// a few indices shorter (all in the table, which holds every prefix of its strings) and takes
// the one from which the next few codes reach furthest; on a tie, the longest. A shorter string
// makes the decoder enter a string the table already holds, under a code of its own that no
// code will use, so the lookahead only wins where it saves codes; with a full table kept
// (deferred clear) nothing is entered and it always does.
//
// The output is an ordinary GIF image data block read by every decoder; it is usually a little
// smaller than the greedy coder's (LzwEncoder), sometimes a little larger, and slower to make:
// callers that want the smaller try both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gifsmith::codec {

class LzwLookaheadEncoder {
 public:
  // Appends a complete GIF image data block to `out`: the minimum code size byte (the same as
  // LzwEncoder's), the codes in sub-blocks of at most 255 bytes, and the 0x00 terminator.
  // At most LzwEncoder::maxEncodedSize(count) + 1 bytes.
  void appendImageData(const uint8_t* indices, size_t count, std::vector<uint8_t>& out);

  // With a `window` above 0, a full code table is kept (no new strings) for as long as it codes
  // pixels at clearly fewer bits each than it did on average since the last clear, judged over
  // every `window` codes; 0 clears a full table at once.
  void deferClear(uint32_t window) { deferWindow_ = window; }

  // Each code table is parsed in several ways and the one that gets furthest written: by
  // default the lookahead two codes deep and the greedy parse; `thorough` tries eight ways, four
  // codes deep among them, for about a further 1.5% at several times the time.
  void thorough(bool on) { thorough_ = on; }

 private:
  uint32_t deferWindow_ = 0;
  bool thorough_ = false;
};

}  // namespace gifsmith::codec
