// GIF's LZW code limits and the packing of codes into bytes, least significant bit first,
// optionally cut into GIF data sub-blocks on the way: shared by the greedy, the lookahead and
// the lossy LZW encoders.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gifsmith::codec::lzw {

inline constexpr size_t kSubBlockMax = 255;
inline constexpr uint32_t kMaxCodes = 4096;  // 12-bit codes
inline constexpr unsigned kMaxWidth = 12;

// Stores the 8 low-order bytes of `v` at `p`, lowest first. The caller's buffer always has
// 8 bytes of room past the write position, so this can be one unaligned store.
inline void storeLe64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Packs codes least significant bit first. Every put() stores the whole accumulator and then
// advances over the completed bytes, so no branch decides when to flush; the pending 0 to 7
// bits stay in the accumulator and are rewritten by the next store.
//
// With Framed, the output is cut into sub-blocks while it is written: `block_` points at the
// length byte of the sub-block being filled. When a store carries the fill past 255 bytes, the
// one or two bytes beyond it are moved up by one to make room for the next length byte.
template <bool Framed>
class BitSink {
 public:
  explicit BitSink(uint8_t* dst) : pos_(dst) {
    if constexpr (Framed) openBlock();
  }

  inline void put(uint32_t code, unsigned width) {
    acc_ |= static_cast<uint64_t>(code) << bits_;
    bits_ += width;
    storeLe64(pos_, acc_);
    const unsigned whole = bits_ >> 3;  // at most 2: bits_ <= 7 + 12
    pos_ += whole;
    acc_ >>= whole * 8;
    bits_ &= 7;
    if constexpr (Framed) {
      if (pos_ >= blockEnd_) spill();
    }
  }

  // Completes the last byte with zero bits and, when framed, closes the last sub-block and
  // writes the terminator. Returns the end of the output.
  uint8_t* finish() {
    if (bits_ > 0) {
      // Written again here: if the last put() opened a new sub-block, the byte it stored for
      // these bits lies where the new length byte goes. The bits above them are zero because
      // every code fits its width.
      *pos_ = static_cast<uint8_t>(acc_);
      ++pos_;
      bits_ = 0;
      if constexpr (Framed) {
        if (pos_ >= blockEnd_) spill();
      }
    }
    if constexpr (Framed) {
      const size_t fill = static_cast<size_t>(pos_ - (block_ + 1));
      if (fill == 0) {
        // No bytes in the open sub-block: its length byte becomes the terminator.
        *block_ = 0;
        pos_ = block_ + 1;
      } else {
        *block_ = static_cast<uint8_t>(fill);
        *pos_++ = 0;
      }
    }
    return pos_;
  }

 private:
  void openBlock() {
    block_ = pos_;
    ++pos_;
    blockEnd_ = pos_ + kSubBlockMax;
  }

  void spill() {
    const size_t over = static_cast<size_t>(pos_ - blockEnd_);
    *block_ = static_cast<uint8_t>(kSubBlockMax);
    // At most two bytes lie beyond the block: a put advances by two bytes at most.
    if (over == 2) blockEnd_[2] = blockEnd_[1];
    if (over >= 1) blockEnd_[1] = blockEnd_[0];
    pos_ = blockEnd_;
    openBlock();
    pos_ += over;
  }

  uint8_t* pos_;
  uint64_t acc_ = 0;
  unsigned bits_ = 0;
  uint8_t* block_ = nullptr;
  uint8_t* blockEnd_ = nullptr;
};

}  // namespace gifsmith::codec::lzw
