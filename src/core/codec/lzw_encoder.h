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

// Compresses indices. The code table and the output scratch are per thread (thread_scratch.h):
// allocated and cleared once by the first image a thread compresses and reused by every
// encoder on that thread, so that making an encoder costs nothing and later images allocate
// nothing beyond the output.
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

  // With a `window` above 0, a full code table is kept (no new strings) for as long as it codes
  // pixels at clearly fewer bits each than it did on average since the last clear, judged over
  // every `window` codes, instead of being cleared at once; 0 clears at once. Decoders read
  // either; deferring makes large images of repeating content smaller.
  void deferClear(uint32_t window) { deferWindow_ = window; }

  // Bytes the encoder itself holds between images: none, the table being the thread's.
  size_t tableBytes() const { return 0; }

 private:
  // Writes the bare code stream starting at `dst` and returns its end. `dst` must have
  // maxEncodedSize() room.
  uint8_t* encode(const uint8_t* indices, size_t count, uint8_t minCodeSize, uint8_t* dst);
  // Appends `count` indices' image data (framed) or code stream to `out` through the thread's
  // output scratch, adding the framing on that copy, so that `out` grows by the bytes written
  // only, never by a zero-filled worst case.
  uint8_t append(const uint8_t* indices, size_t count, bool framed, std::vector<uint8_t>& out);

  uint32_t deferWindow_ = 0;
};

}  // namespace gifsmith::codec
