// Decoder for the variable-length LZW code stream of GIF image data.
//
// The input is the joined data of an image's sub-blocks (length bytes removed), handed over in
// pieces of any size. Codes are packed least significant bit first and start one bit wider
// than the minimum code size; the clear code is 2^size, the end-of-information code 2^size + 1,
// and the width grows with the table up to 12 bits. A table that fills without a clear code is
// kept as it is ("deferred clear"): decoding goes on at 12 bits and adds no more entries.
//
// Speed comes from never building a string byte by byte: every table entry records where its
// string already stands in the output and how long it is, so a code is a forward copy from
// that earlier place: one 8-byte move for the short strings of photographs, 16-byte moves for
// the long ones of flat graphics. While the output is far from full, the 256 literal strings
// are parked in its last bytes, so literals and entries take the same branch-free path; codes
// that need thought (clear, end, the entry being made, invalid ones) and the last few
// kilobytes of output go through a careful path. The decoder therefore writes into one output
// buffer that stays the same for the whole stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gifsmith::codec {

// Why a call of LzwDecoder::decode or LzwDecoder::drain returned.
enum class LzwStop : uint8_t {
  OutputFull,   // every byte of the output has been written
  EndCode,      // the end-of-information code was read
  NeedInput,    // the input fed so far holds fewer bits than the next code needs
  InvalidCode,  // a code that the table does not define at this point
};

class LzwDecoder {
 public:
  static constexpr int kMaxCodeBits = 12;
  static constexpr uint32_t kTableSize = 1u << kMaxCodeBits;
  // The last bytes of a large enough output hold the literal strings while the output is far
  // from full; kFastMargin is the room that the fast path keeps free.
  static constexpr size_t kLiteralArea = 256 + 16;
  static constexpr size_t kFastMargin = kTableSize + 16 + kLiteralArea;

  // Starts a new code stream with minimum code size 1 to 11, in the state that follows a clear
  // code (streams need not begin with one). With size 9 to 11 the literal codes 256 and above
  // count as invalid: they could not be palette indices.
  void begin(int minCodeSize);

  // Hands over the next piece of the joined data. The bytes must stay valid until the decoder
  // stops with NeedInput; bits not yet used from the previous piece are kept.
  void feed(const uint8_t* data, size_t size);

  // Decodes into out[written(), capacity). Every call for one stream must pass the same `out`
  // and `capacity`, because strings are copied from where they were written before. A string
  // that reaches past `capacity` is cut there. Bytes from written() on are working space until
  // they are written. EndCode and InvalidCode are final: later calls return them again.
  LzwStop decode(uint8_t* out, size_t capacity);

  // Reads the remaining codes without storing anything, checking each as decode() does, until
  // the end code, an invalid code or the end of the input. Used on image data that is skipped
  // but must still be shown to end with the end code. Never returns OutputFull; once it has
  // been called, decode() drains too.
  LzwStop drain();

  // Bytes written into the output so far.
  size_t written() const { return pos_; }

 private:
  void resetTable();

  // Output offset and length of the string of each code (literals included once placed).
  uint32_t offset_[kTableSize];
  uint16_t length_[kTableSize];

  // Input bits not yet used: the low `bitCount_` bits of `bits_`, then [in_, inEnd_).
  uint64_t bits_ = 0;
  unsigned bitCount_ = 0;
  const uint8_t* in_ = nullptr;
  const uint8_t* inEnd_ = nullptr;

  uint32_t minCodeSize_ = 8;
  uint32_t clearCode_ = 256;
  uint32_t literalLimit_ = 256;  // literal codes below this are palette indices
  unsigned width_ = 9;
  uint32_t next_ = 258;                 // code that the next table entry gets (kTableSize when full)
  size_t pos_ = 0;                      // output bytes written
  uint32_t prevLength_ = 0;             // length of the previous code's string, which ends at pos_; 0
                                        // right after a clear code (no previous code)
  bool literalsPlaced_ = false;         // the literal strings are in the output's last bytes
  LzwStop final_ = LzwStop::NeedInput;  // EndCode or InvalidCode once reached
  bool finished_ = false;
  bool draining_ = false;  // drain() was called: the string offsets are no longer kept
};

}  // namespace gifsmith::codec
