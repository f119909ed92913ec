// Walking a chain of GIF data sub-blocks in memory: each sub-block is a length byte 1 to 255
// followed by that many bytes, and a zero length byte ends the chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace gifsmith::codec {

class SubBlockCursor {
 public:
  enum class State : uint8_t {
    Open,   // more data or the terminator may follow
    Ended,  // the terminator has been read
    Eof,    // the input ended inside the chain
  };

  SubBlockCursor() = default;
  // A chain whose first length byte is input[chainStart].
  explicit SubBlockCursor(size_t chainStart) : pos_(chainStart) {}

  // Copies the next data bytes, length bytes left out, into dst[0, room) and returns how many.
  // Stops when `room` is used up, at the terminator or at the end of the input; data before the
  // end of the input is delivered even when its sub-block is cut short.
  size_t read(std::span<const uint8_t> input, uint8_t* dst, size_t room);

  // Passes over the rest of the chain, terminator included, adding the data bytes passed (those
  // before the end of the input, if it comes first) to *dataBytes when given. False when the
  // input ends first.
  bool skipToEnd(std::span<const uint8_t> input, uint64_t* dataBytes = nullptr);

  State state() const { return state_; }
  // The next unread input byte; after the terminator, the byte that follows the chain.
  size_t position() const { return pos_; }

 private:
  size_t pos_ = 0;
  uint32_t left_ = 0;  // data bytes still to come in the current sub-block
  State state_ = State::Open;
};

}  // namespace gifsmith::codec
