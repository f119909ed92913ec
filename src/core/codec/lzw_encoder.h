// GIF-flavour LZW compression of palette indices: variable-width codes from m + 1 up to 12 bits,
// a clear code first and whenever the code table is full, codes packed least significant bit
// first, and the result cut into the 255-byte data sub-blocks of a GIF image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gifsmith::codec {

// LZW minimum code size for these indices: max(2, bit length of the largest index).
// Stops scanning at the first index of 128 or more, since the answer is then 8.
uint8_t lzwMinCodeSize(const uint8_t* indices, size_t count);

// Compresses indices. One encoder can be reused for any number of images; its code table is
// allocated on first use and kept, so that later images allocate nothing beyond the output.
class LzwEncoder {
 public:
  LzwEncoder() = default;
  LzwEncoder(const LzwEncoder&) = delete;
  LzwEncoder& operator=(const LzwEncoder&) = delete;
  LzwEncoder(LzwEncoder&&) = default;
  LzwEncoder& operator=(LzwEncoder&&) = default;

  // Appends a complete GIF image data block to `out`: the minimum code size byte (from
  // lzwMinCodeSize), the compressed codes in sub-blocks of 255 bytes each with a final
  // shorter one (none when the length is a multiple of 255), and the 0x00 terminator.
  void appendImageData(const uint8_t* indices, size_t count, std::vector<uint8_t>& out);

  // Appends only the packed code stream, without the code size byte and without sub-block
  // framing; returns the minimum code size used. The same bytes as appendImageData carries.
  uint8_t appendCodeStream(const uint8_t* indices, size_t count, std::vector<uint8_t>& out);

  // The room the codes of `count` indices may need, framing included. In 64 bits: with a
  // 32-bit size_t (the WebAssembly build) it exceeds size_t from some 350 million indices on,
  // and callers refuse such a frame before appending it.
  static uint64_t maxEncodedSize(uint64_t count);

  // Bytes held by the code table between images (2 MiB once an image needed 8-bit indices).
  size_t tableBytes() const {
    return child_.capacity() * sizeof(uint16_t) + slotOf_.capacity() * sizeof(uint32_t);
  }

 private:
  // Writes codes starting at `dst`; with `framed`, inserts the sub-block length bytes and the
  // terminator. Returns the end of what was written. `dst` must have maxEncodedSize() room.
  uint8_t* encode(const uint8_t* indices, size_t count, uint8_t minCodeSize, bool framed,
                  uint8_t* dst);
  void ensureTable(uint8_t minCodeSize);

  // child_[(prefix << m) | index] is the code of prefix's string extended by index, 0 if none
  // (0 can never be an assigned code). Kept all-zero between images.
  std::vector<uint16_t> child_;
  // slotOf_[code] is where that code was entered in child_, so a clear undoes only those entries.
  std::vector<uint32_t> slotOf_;
};

}  // namespace gifsmith::codec
