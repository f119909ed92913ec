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
// code will use, so the lookahead only pays where it saves codes; with a full table kept
// (deferred clear) nothing is entered. Each table is also parsed greedily, and the parse that
// covers more indices with the table is written, so a table is never worse than the greedy one.
//
// The output is an ordinary GIF image data block read by every decoder; it is mostly 1 to 3%
// smaller than the greedy coder's (LzwEncoder) on photographs and flat graphics, and several
// times slower to make. Since the tables follow each other differently, a whole image is not
// certain to be smaller: callers that must never grow keep the smaller of the two.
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

  // Each code table is parsed in several ways and the one that gets furthest is written: by
  // default the lookahead two codes deep and the greedy parse; `thorough` tries five ways, up
  // to four codes deep, which on the corpus animations is about 0.7% smaller again at about
  // three times the time.
  void thorough(bool on) { thorough_ = on; }

 private:
  uint32_t deferWindow_ = 0;
  bool thorough_ = false;
};

}  // namespace gifsmith::codec
