#include "core/codec/lzw_lookahead_encoder.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <limits>
#include <span>

#include "core/common/catch_bad_alloc.h"
#include "core/common/thread_scratch.h"
#include "core/codec/lzw_bit_sink.h"
#include "core/codec/lzw_encoder.h"

namespace gifsmith::codec {

namespace {

using lzw::kMaxCodes;
using lzw::kMaxWidth;
constexpr unsigned kCodeBits = 12;
// How far the lookahead looks at most: a string choice is judged by how far the codes after it
// can reach, up to kAheadCodes of them, each chosen from the longest match down to kMaxStepBack
// indices shorter. On the corpus animations 4 codes ahead save about twice what 1 does (the
// plain one-step lookahead); more codes or more lengths add almost nothing and cost time.
constexpr int kAheadCodes = 4;
constexpr size_t kMaxStepBack = 8;

struct TableTag;
struct SlotTag;
struct OutputTag;
struct MatchTag;
struct EpochTag;
struct TrialTag;

// The code table's strings as a small open-addressing hash set: one 32-bit cell per string,
// (index << 12 | prefix code) << 12 | code, 0 when empty (0 is never an assigned code). At most
// 4096 strings in 8192 cells, so probes are short, and the 32 KiB stay in the nearest cache,
// where a table indexed directly by index and prefix would take up to 2 MiB per thread.
class StringTable {
 public:
  static constexpr uint32_t kCells = 8192;
  static constexpr uint32_t kNone = UINT32_MAX;

  explicit StringTable(uint32_t* cells) : cells_(cells) {}

  static uint32_t keyOf(uint32_t index, uint32_t prefix) { return (index << kCodeBits) | prefix; }

  // The code of prefix's string extended by index (as keyOf), 0 if none.
  uint32_t find(uint32_t key) const {
    for (uint32_t i = home(key);; i = (i + 1) & (kCells - 1)) {
      const uint32_t cell = cells_[i];
      if (cell == 0) return 0;
      if ((cell >> kCodeBits) == key) return cell & (kMaxCodes - 1);
    }
  }

  // The cell holding `key`, or kNone.
  uint32_t locate(uint32_t key) const {
    for (uint32_t i = home(key);; i = (i + 1) & (kCells - 1)) {
      const uint32_t cell = cells_[i];
      if (cell == 0) return kNone;
      if ((cell >> kCodeBits) == key) return i;
    }
  }

  // Adds a key that is not in the table; returns its cell.
  uint32_t insert(uint32_t key, uint32_t code) {
    uint32_t i = home(key);
    while (cells_[i] != 0) i = (i + 1) & (kCells - 1);
    cells_[i] = (key << kCodeBits) | code;
    return i;
  }

  // Empties a cell: safe for the string inserted last (no later string probed past its cell)
  // and for every cell at once, as a clear does.
  void erase(uint32_t cell) { cells_[cell] = 0; }

  // The code in a cell, 0 when it is empty.
  uint32_t codeAt(uint32_t cell) const { return cells_[cell] & (kMaxCodes - 1); }

 private:
  static uint32_t home(uint32_t key) { return (key * 2654435761u) >> (32 - 13); }

  uint32_t* cells_;
};

// One way of parsing: the lengths tried below the longest match for the string written, how
// many codes (the string's included) it is judged by, and the lengths tried for those codes.
struct Way {
  size_t back;
  int ahead;
  size_t innerBack;
  bool preferShort = false;
};

// What the lookahead knows of one position: the longest match there and the code of that
// string, valid for the table since its last clear (`matchEpoch`), and for 2 to kAheadCodes
// codes how far that many codes reach from it (less the position; 0 not known yet), valid while
// the table stays exactly as it is (`reachEpoch`).
struct MatchSlot {
  uint32_t tag = 0;  // the position above the ring index (see slot())
  uint32_t matchEpoch = 0;
  uint32_t reachEpoch = 0;
  uint16_t length = 0;  // strings hold at most 4096 indices
  uint16_t code = 0;
  uint16_t reach[kAheadCodes - 1] = {};  // [codes - 2], at most kAheadCodes strings
};
// The slots are a ring indexed by position, 8192 of 24 bytes. A search reads positions less
// than kAheadCodes strings ahead of where it starts, mostly far fewer than 8192, so they seldom
// share a slot; when they do, the match is only found again.
constexpr unsigned kSlotBits = 13;
constexpr size_t kSlots = size_t{1} << kSlotBits;

// The search ahead of the current position. A string entered can only lengthen the matches that
// ended just where it extends them, so a remembered match stays right once it is extended by
// whatever was entered since (checked on each use); the reaches depend on every match and are
// forgotten whenever the table changes.
class Lookahead {
 public:
  Lookahead(const uint8_t* in, size_t count, uint32_t firstFree, const StringTable& strings, const uint32_t* slotOf,
            MatchSlot* slots, uint32_t* epochs)
      : in_(in),
        count_(count),
        firstFree_(firstFree),
        strings_(strings),
        slotOf_(slotOf),
        slots_(slots),
        matchEpoch_(epochs[0]),
        reachEpoch_(epochs[1]) {
    tableCleared();
  }

  // The table is empty again: nothing remembered holds.
  void tableCleared() {
    bump(matchEpoch_);
    bump(reachEpoch_);
  }
  // A string was entered or taken out.
  void tableChanged() { bump(reachEpoch_); }
  // Notes whether any match looked at from now on stops where string `key` (StringTable::keyOf)
  // would extend it (UINT32_MAX: none).
  void watch(uint32_t key) {
    watchSlot_ = key;
    watchHit_ = false;
  }
  bool watched() const { return watchHit_; }

  // Whether q's slot holds q as the table is now.
  bool fresh(size_t q) const {
    const MatchSlot& s = slots_[q & (kSlots - 1)];
    return s.tag == static_cast<uint32_t>(q >> kSlotBits) && s.matchEpoch == matchEpoch_ && s.reachEpoch == reachEpoch_;
  }

  MatchSlot& slot(size_t q) {
    MatchSlot& s = slots_[q & (kSlots - 1)];
    const uint32_t tag = static_cast<uint32_t>(q >> kSlotBits);
    if (s.tag == tag && s.matchEpoch == matchEpoch_ && s.reachEpoch == reachEpoch_) {
      // Looked at since the table last changed: the match is as it was then.
      noteWatched(q, s);
      return s;
    }
    if (s.tag == tag && s.matchEpoch == matchEpoch_ && holds(s.code)) {
      size_t length = s.length;
      uint32_t code = s.code;
      while (q + length < count_) {
        const uint32_t extended = strings_.find(StringTable::keyOf(in_[q + length], code));
        if (extended == 0) break;
        code = extended;
        ++length;
      }
      if (length != s.length) {
        s.length = static_cast<uint16_t>(length);
        s.code = static_cast<uint16_t>(code);
        s.reachEpoch = 0;
      }
    } else {
      s.tag = tag;
      s.matchEpoch = matchEpoch_;
      s.reachEpoch = 0;
      uint32_t code = in_[q];
      size_t length = 1;
      while (q + length < count_) {
        const uint32_t extended = strings_.find(StringTable::keyOf(in_[q + length], code));
        if (extended == 0) break;
        code = extended;
        ++length;
      }
      s.length = static_cast<uint16_t>(length);
      s.code = static_cast<uint16_t>(code);
    }
    noteWatched(q, s);
    s.reachEpoch = reachEpoch_;
    for (uint16_t& r : s.reach) r = 0;
    return s;
  }

  // Furthest position that `codes` codes from q reach, each of any length from the longest match
  // down to stepBack shorter. `longestString`, the longest string in the table, bounds every
  // match, so lengths that cannot beat the best found are not tried.
  size_t reach(size_t q, int codes, size_t longestString, size_t stepBack) {
    if (q == count_) return q;
    MatchSlot& s = slot(q);
    const size_t longest = s.length;
    if (codes == 1) return q + longest;
    if (s.reach[codes - 2] != 0) return q + s.reach[codes - 2];
    size_t best = 0;
    const size_t lowest = longest > stepBack ? longest - stepBack : 1;
    if (codes == 2) {
      // The last code reaches as far as the longest match from where it starts: read from the
      // slots here rather than through a call per length.
      for (size_t length = longest; length >= lowest; --length) {
        const size_t at = q + length;
        if (at + longestString <= best) break;
        const size_t r = at == count_ ? at : at + slot(at).length;
        if (r > best) best = r;
      }
    } else {
      for (size_t length = longest; length >= lowest; --length) {
        if (q + length + longestString * static_cast<size_t>(codes - 1) <= best) break;
        const size_t r = reach(q + length, codes - 1, longestString, stepBack);
        if (r > best) best = r;
      }
    }
    // The searches further on may have taken q's slot (another position of the same ring
    // index); then it is looked at again, which starts its reaches over.
    MatchSlot& kept = fresh(q) ? slots_[q & (kSlots - 1)] : slot(q);
    kept.reach[codes - 2] = static_cast<uint16_t>(best - q);
    return best;
  }

 private:
  // Whether `code` is in the table as the string it was remembered as: a string taken out again
  // (the trial entry of Parser::choose) or a code the decoder gave to a string it had already
  // is not where slotOf says.
  void noteWatched(size_t q, const MatchSlot& s) {
    if (q + s.length < count_ && ((static_cast<uint32_t>(in_[q + s.length]) << kCodeBits) | s.code) == watchSlot_) {
      watchHit_ = true;
    }
  }

  bool holds(uint32_t code) const { return code < firstFree_ || strings_.codeAt(slotOf_[code]) == code; }

  void bump(uint32_t& epoch) {
    if (++epoch != 0) return;
    // Started over: every slot is forgotten so that no old stamp can match.
    for (size_t i = 0; i < kSlots; ++i) slots_[i] = MatchSlot{};
    matchEpoch_ = 1;
    reachEpoch_ = 1;
  }

  const uint8_t* in_;
  size_t count_;
  uint32_t firstFree_;
  const StringTable& strings_;
  const uint32_t* slotOf_;
  MatchSlot* slots_;
  uint32_t& matchEpoch_;
  uint32_t& reachEpoch_;
  uint32_t watchSlot_ = UINT32_MAX;
  bool watchHit_ = false;
};

// The thread's working memory: the string table's cells (StringTable, all zero between images),
// slotOf[code], the cell where code was entered (so that a clear undoes only the entries made),
// the lookahead's slots and epochs.
struct Table {
  uint32_t* cells;
  uint32_t* slotOf;
  MatchSlot* matches;
  uint32_t* epoch;
};

// One code table's strings, as the decoder will have them, and the choice of the next string.
class Parser {
 public:
  Parser(const uint8_t* in, size_t count, unsigned m, const Table& table)
      : in_(in),
        count_(count),
        firstFree_((1u << m) + 2),
        table_(table),
        strings_(table.cells),
        look_(in, count, firstFree_, strings_, table.slotOf, table.matches, table.epoch),
        nextFree_(firstFree_) {}

  uint32_t nextFree() const { return nextFree_; }
  bool full() const { return nextFree_ == kMaxCodes; }

  // Empties the table (the state after a clear code), leaving the thread's table all zero.
  void reset() {
    for (uint32_t code = firstFree_; code < nextFree_; ++code) strings_.erase(table_.slotOf[code]);
    nextFree_ = firstFree_;
    longestString_ = 1;
    look_.tableCleared();
  }

  // The string to write at `pos` (pos < count): its length, and its code in `code`. With a
  // `stepBack` of 0 the longest match, else the length from which the codes after it reach
  // furthest, of the longest match and up to stepBack shorter; a shorter one must reach strictly
  // further, since it makes the decoder enter a string the table has already. The longest one
  // enters a new string, which the codes after it may use at once (within a run above all): it
  // is judged with that string in the table.
  size_t choose(size_t pos, const Way& way, uint16_t& code) {
    size_t length = 0;
    chooseTogether(pos, &way, 1, &length);
    code = codeOf(length);
    return length;
  }

  // choose for several ways at once that differ only in how many shorter lengths they try and
  // how they break ties (the same `ahead` and `innerBack`), ways[0] trying the most: the lengths
  // are tried from the longest down, and each way's search is the first lengths of ways[0]'s
  // with the same reaches found and the same best reach at each length, so one search serves
  // all. Way i's choice goes to lengths[i] for each bit i of `active` (bit 0 always set).
  void chooseTogether(size_t pos, const Way* ways, uint32_t active, size_t* lengths) {
    const Way& lead = ways[0];
    const int ahead = lead.ahead;
    const uint8_t* const at = in_ + pos;
    const uint8_t* const end = in_ + count_;
    size_t longest = 1;
    codes_[0] = *at;
    while (at + longest != end) {
      const uint32_t extended = strings_.find(StringTable::keyOf(at[longest], codes_[longest - 1]));
      if (extended == 0) break;
      codes_[longest] = static_cast<uint16_t>(extended);
      ++longest;
    }
    for (uint32_t rest = active; rest != 0; rest &= rest - 1) lengths[std::countr_zero(rest)] = longest;
    if (lead.back == 0 || longest == 1 || at + longest == end) return;
    size_t bestReach;
    const uint32_t key = StringTable::keyOf(at[longest], codes_[longest - 1]);
    look_.tableChanged();
    look_.watch(full() ? UINT32_MAX : key);
    bestReach = look_.reach(pos + longest, ahead, longestString_, lead.innerBack);
    const bool hit = look_.watched();
    look_.watch(UINT32_MAX);
    const size_t lowest = longest > lead.back ? longest - lead.back : 1;
    // The shorter lengths are judged with the table as it is. Before the longest is judged
    // again with its string entered, which forgets every reach found, they are all found while
    // the reaches of the search just made still hold: one more than the loops below may need
    // costs less than finding them all anew.
    // Two codes deep the searches are short and the lengths the loops below leave out are worth
    // more than the reaches kept: then they are found after, as they come.
    const bool early = hit && ahead > 2;
    size_t shorter[kMaxStepBack + 1];
    if (early) {
      for (size_t length = longest - 1; length >= lowest; --length) {
        shorter[longest - length] = look_.reach(pos + length, ahead, longestString_, lead.innerBack);
      }
    }
    const auto reachOf = [&](size_t length) {
      return early ? shorter[longest - length] : look_.reach(pos + length, ahead, longestString_, lead.innerBack);
    };
    if (hit) {
      const uint32_t cell = strings_.insert(key, nextFree_);
      table_.slotOf[nextFree_] = cell;
      look_.tableChanged();
      bestReach =
          look_.reach(pos + longest, ahead, longestString_ > longest ? longestString_ : longest + 1, lead.innerBack);
      strings_.erase(cell);
      look_.tableChanged();
    }
    if (active == 1) {
      for (size_t length = longest - 1; length >= lowest; --length) {
        if (pos + length + longestString_ * static_cast<size_t>(ahead) <= bestReach) break;
        const size_t reach = reachOf(length);
        if (reach > bestReach || (lead.preferShort && lengths[0] != longest && reach == bestReach)) {
          bestReach = reach;
          lengths[0] = length;
        }
      }
      return;
    }
    // A way's best reach equals the lead's at every length it tries (a tie taken changes no
    // reach), so the lead's decides when to stop.
    for (size_t length = longest - 1; length >= lowest; --length) {
      if (pos + length + longestString_ * static_cast<size_t>(ahead) <= bestReach) break;
      const size_t reach = reachOf(length);
      if (reach < bestReach) continue;
      const bool further = reach > bestReach;
      for (uint32_t rest = active; rest != 0; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        if (longest - length > ways[i].back) continue;
        if (further || (ways[i].preferShort && lengths[i] != longest)) lengths[i] = length;
      }
      if (further) bestReach = reach;
    }
  }

  // The code of the `length` indices from the position last chosen for.
  uint16_t codeOf(size_t length) const { return codes_[length - 1]; }

  // What the decoder does on the code after `code` (a string of `length` indices), the next
  // string starting at `pos`: enters code's string plus in[pos] under the next free code. After
  // a shorter string than the longest match that string exists already; it still takes a code
  // of its own, which keeps the code numbers and widths in step. The table must not be full.
  void enter(uint16_t code, size_t length, size_t pos) {
    const uint32_t key = StringTable::keyOf(in_[pos], code);
    const uint32_t existing = strings_.locate(key);
    if (existing == StringTable::kNone) {
      table_.slotOf[nextFree_] = strings_.insert(key, nextFree_);
      if (length + 1 > longestString_) longestString_ = length + 1;
      look_.tableChanged();
    } else {
      table_.slotOf[nextFree_] = existing;
    }
    ++nextFree_;
  }

 private:
  const uint8_t* in_;
  size_t count_;
  uint32_t firstFree_;
  Table table_;
  StringTable strings_;
  Lookahead look_;
  uint32_t nextFree_;
  size_t longestString_ = 1;  // of the strings in the table, to stop the lookahead early
  // codes_[k] is the code of the k + 1 indices from the position being chosen for.
  uint16_t codes_[kMaxCodes + 1];
};

// The codes of one table from a clear code on, as one way of parsing writes them, until the
// table is full or the indices end.
struct TableCodes {
  uint16_t code[kMaxCodes];
  uint16_t length[kMaxCodes];
  uint32_t count = 0;
  size_t end = 0;  // position after the last code's string
};

// Adds the string chosen at `pos` (its code and length) to `out` and moves `pos` past it. Unless
// the indices end there or the table is full, the parser then enters the string the decoder
// enters on reading the next code. False when this table's parse is over: once in up to 4096
// codes, so the parse loops keep entering on their straight path (without the hint the
// compiler lays them out with a jump more per code).
inline bool takeString(Parser& parser, uint16_t code, size_t length, size_t& pos, size_t count, TableCodes& out) {
  out.code[out.count] = code;
  out.length[out.count] = static_cast<uint16_t>(length);
  ++out.count;
  pos += length;
  if (pos == count || parser.full()) [[unlikely]]
    return false;
  parser.enter(code, length, pos);
  return true;
}

// The ways of parsing tried for each table. A whole table takes the same number of codes of
// the same widths whichever way fills it, so the way that got further is the smaller (and of
// the last table, the one of fewer codes): the comparison is exact, and each way added can only
// help. No one way wins everywhere, and on noise the greedy parse often does; each of the
// thorough ways below saves 70 to 450 bytes on the corpus animations (three more that saved
// 70 to 130 each were not worth their time). The greedy parse comes
// last: when it is chosen, the table it leaves is already the one a deferred clear keeps.
constexpr Way kQuickWays[] = {{kMaxStepBack, 2, 4}, {0, 1, 0}};
constexpr Way kThoroughWays[] = {
    {kMaxStepBack, kAheadCodes, kMaxStepBack},
    {2, kAheadCodes, kMaxStepBack},
    {3, kAheadCodes, kMaxStepBack, true},
    {kMaxStepBack, kAheadCodes - 1, kMaxStepBack},
    {0, 1, 0},
};
constexpr size_t kMostWays = std::size(kThoroughWays);

// Parses on from `pos` with the table as out's codes so far left it, until it is full or the
// indices end, into `out`.
void continueTable(Parser& parser, size_t pos, size_t count, const Way& way, TableCodes& out) {
  while (true) {
    uint16_t code = 0;
    const size_t length = parser.choose(pos, way, code);
    if (!takeString(parser, code, length, pos, count, out)) break;
  }
  out.end = pos;
}

// Parses from `pos` with an empty table until it is full or the indices end, into `out`.
void fillTable(Parser& parser, size_t pos, size_t count, const Way& way, TableCodes& out) {
  parser.reset();
  out.count = 0;
  continueTable(parser, pos, count, way, out);
}

// How many ways from ways[first] on can be parsed together (Parser::chooseTogether): those
// that look as deep, with the same lengths for the codes after, and try no more lengths.
size_t sharedFrom(std::span<const Way> ways, size_t first) {
  const Way& lead = ways[first];
  size_t n = 1;
  if (lead.back == 0) return n;
  while (first + n < ways.size()) {
    const Way& w = ways[first + n];
    if (w.back == 0 || w.back > lead.back || w.ahead != lead.ahead || w.innerBack != lead.innerBack) break;
    ++n;
  }
  return n;
}

// fillTable for each of `group` (ways[0] trying the most lengths) into out[0], out[1], ...: the
// ways are parsed as one for as long as they choose alike, since up to there their tables are
// the same; a way that chooses otherwise is parsed on by itself from that code, the table
// rebuilt from the codes they shared.
void fillTogether(Parser& parser, size_t start, size_t count, std::span<const Way> group, TableCodes* out) {
  parser.reset();
  TableCodes& lead = out[0];
  lead.count = 0;
  uint32_t active = (1u << group.size()) - 1;
  uint32_t leftAt[kMostWays] = {};
  size_t pos = start;
  while (true) {
    size_t lengths[kMostWays] = {};
    parser.chooseTogether(pos, group.data(), active, lengths);
    for (uint32_t rest = active & ~1u; rest != 0; rest &= rest - 1) {
      const int i = std::countr_zero(rest);
      if (lengths[i] != lengths[0]) {
        active &= ~(1u << i);
        leftAt[i] = lead.count;
      }
    }
    if (!takeString(parser, parser.codeOf(lengths[0]), lengths[0], pos, count, lead)) break;
  }
  lead.end = pos;
  for (size_t i = 1; i < group.size(); ++i) {
    TableCodes& t = out[i];
    const uint32_t shared = (active >> i & 1) ? lead.count : leftAt[i];
    std::copy_n(lead.code, shared, t.code);
    std::copy_n(lead.length, shared, t.length);
    t.count = shared;
    if (active >> i & 1) {
      t.end = lead.end;
      continue;
    }
    parser.reset();
    size_t p = start;
    for (uint32_t k = 0; k < shared; ++k) {
      p += t.length[k];
      parser.enter(t.code[k], t.length[k], p);
    }
    continueTable(parser, p, count, group[i], t);
  }
}

// Width of the next code once the table's next free code is `nextFree`: that of the last code
// entered, at least m + 1, at most 12. The end code is read after the decoder has entered one
// more string, so it takes widthAfter(nextFree + 1).
unsigned widthAfter(uint32_t nextFree, unsigned m) {
  const unsigned w = static_cast<unsigned>(std::bit_width(nextFree - 1));
  return w < m + 1 ? m + 1 : w > kMaxWidth ? kMaxWidth : w;
}

template <bool Deferred>
uint8_t* compress(const uint8_t* in, size_t count, unsigned m, const Table& table, uint8_t* dst, uint32_t deferWindow,
                  std::span<const Way> ways, TableCodes* trials) {
  const uint32_t clearCode = 1u << m;
  const uint32_t endCode = clearCode + 1;
  const uint32_t firstFree = clearCode + 2;
  lzw::BitSink<true> sink(dst);
  sink.put(clearCode, m + 1);
  Parser parser(in, count, m, table);

  size_t pos = 0;
  uint32_t nextFree = firstFree;  // the decoder's, after the codes written
  while (pos < count) {
    // This table, every way; the one that got further is written (on a tie the one of fewer
    // codes, then the first).
    for (size_t way = 0; way < ways.size();) {
      const size_t together = sharedFrom(ways, way);
      if (together > 1) {
        fillTogether(parser, pos, count, ways.subspan(way, together), trials + way);
      } else {
        fillTable(parser, pos, count, ways[way], trials[way]);
      }
      way += together;
    }
    size_t best = 0;
    for (size_t way = 0; way < ways.size(); ++way) {
      const TableCodes& t = trials[way];
      const TableCodes& b = trials[best];
      if (t.end > b.end || (t.end == b.end && t.count < b.count)) best = way;
    }
    const TableCodes& chosen = trials[best];
    nextFree = firstFree;
    for (uint32_t i = 0; i < chosen.count; ++i) {
      sink.put(chosen.code[i], widthAfter(nextFree, m));
      if (i + 1 < chosen.count) ++nextFree;
    }
    const size_t startedAt = pos;
    pos = chosen.end;
    if (pos == count) break;
    // The table is full.
    if (Deferred) {
      // Kept while it codes pixels at clearly fewer bits each than it did on average since the
      // clear (learning included), judged every deferWindow codes, as LzwEncoder does. The
      // parser needs the chosen way's table for that.
      if (best != ways.size() - 1) {
        parser.reset();
        size_t p = startedAt;
        for (uint32_t i = 0; i + 1 < chosen.count; ++i) {
          p += chosen.length[i];
          parser.enter(chosen.code[i], chosen.length[i], p);
        }
      }
      const uint64_t averageBitsX = ((uint64_t{chosen.count} * kMaxWidth) << 16) / (pos - startedAt);
      size_t windowAt = pos;
      uint64_t windowCodes = 0;
      bool keep = true;
      while (keep && pos < count) {
        uint16_t code = 0;
        pos += parser.choose(pos, ways[0], code);
        sink.put(code, kMaxWidth);
        if (pos == count) break;
        if (++windowCodes == deferWindow) {
          const uint64_t bitsX = ((uint64_t{deferWindow} * kMaxWidth) << 16) / (pos - windowAt);
          keep = bitsX * 16 <= averageBitsX * 15;
          windowCodes = 0;
          windowAt = pos;
        }
      }
      if (pos == count) {
        nextFree = kMaxCodes;
        break;
      }
    }
    sink.put(clearCode, kMaxWidth);
    nextFree = firstFree;
  }
  parser.reset();
  // The decoder enters one more string on reading the last code.
  sink.put(endCode, count == 0 ? m + 1 : widthAfter(nextFree + 1, m));
  return sink.finish();
}

}  // namespace

void LzwLookaheadEncoder::appendImageData(const uint8_t* indices, size_t count, std::vector<uint8_t>& out) {
  const uint8_t m = lzwMinCodeSize(indices, count);
  std::vector<uint32_t>& cells = threadScratch<uint32_t, TableTag>();
  std::vector<uint32_t>& slotOf = threadScratch<uint32_t, SlotTag>();
  std::vector<uint8_t>& scratch = threadScratch<uint8_t, OutputTag>();
  if (cells.size() < StringTable::kCells) cells.resize(StringTable::kCells, 0);
  if (slotOf.size() < kMaxCodes) slotOf.resize(kMaxCodes, 0);
  const uint64_t room = 1 + LzwEncoder::maxEncodedSize(count);
  if (room > std::numeric_limits<size_t>::max()) refuseAllocation();
  if (scratch.size() < room) scratch.resize(static_cast<size_t>(room));

  std::vector<MatchSlot>& matches = threadScratch<MatchSlot, MatchTag>();
  if (matches.size() < kSlots) matches.resize(kSlots);
  std::vector<uint32_t>& epoch = threadScratch<uint32_t, EpochTag>();
  if (epoch.size() < 2) epoch.resize(2, 0);
  const Table table{cells.data(), slotOf.data(), matches.data(), epoch.data()};
  uint8_t* start = scratch.data();
  *start = m;
  std::vector<TableCodes>& trials = threadScratch<TableCodes, TrialTag>();
  if (trials.size() < kMostWays) trials.resize(kMostWays);
  const std::span<const Way> ways = thorough_ ? std::span<const Way>(kThoroughWays) : std::span<const Way>(kQuickWays);
  uint8_t* finish = deferWindow_ > 0
                        ? compress<true>(indices, count, m, table, start + 1, deferWindow_, ways, trials.data())
                        : compress<false>(indices, count, m, table, start + 1, 0, ways, trials.data());
  out.insert(out.end(), start, finish);
}

}  // namespace gifsmith::codec
