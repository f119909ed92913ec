/*
 * Walks a sub-block chain in resumable steps: position, bytes left and state persist in the
 * cursor, so a read may stop mid-block and a later read or skip continues there, given the same
 * input.
 */
#include "core/codec/sub_blocks.h"

#include <algorithm>
#include <cstring>

namespace gifsmith::codec {

size_t SubBlockCursor::read(std::span<const uint8_t> input, uint8_t* dst, size_t room) {
  size_t copied = 0;
  // Filling dst exactly leaves a following terminator unread and the state Open.
  while (copied < room && state_ == State::Open) {
    if (left_ == 0) {
      if (pos_ >= input.size()) {
        state_ = State::Eof;
        break;
      }
      const uint8_t length = input[pos_++];
      if (length == 0) {
        state_ = State::Ended;
        break;
      }
      left_ = length;
    }
    const size_t available = input.size() - pos_;
    const size_t take = std::min({size_t(left_), room - copied, available});
    std::memcpy(dst + copied, input.data() + pos_, take);
    copied += take;
    pos_ += take;
    left_ -= uint32_t(take);
    // A block of 5 with 3 bytes present delivers 3 and ends here; one finishing exactly at the
    // input's end stays Open until another length byte is needed.
    if (left_ != 0 && pos_ == input.size()) state_ = State::Eof;
  }
  return copied;
}

bool SubBlockCursor::skipToEnd(std::span<const uint8_t> input, uint64_t* dataBytes) {
  uint64_t passed = 0;
  while (state_ == State::Open) {
    if (input.size() - pos_ < left_) {
      passed += input.size() - pos_;
      pos_ = input.size();
      state_ = State::Eof;
      break;
    }
    passed += left_;
    pos_ += left_;
    left_ = 0;
    if (pos_ >= input.size()) {
      state_ = State::Eof;
      break;
    }
    const uint8_t length = input[pos_++];
    if (length == 0) state_ = State::Ended;
    left_ = length;
  }
  // Added on failure too; repeating the call adds 0.
  if (dataBytes) *dataBytes += passed;
  return state_ == State::Ended;
}

}  // namespace gifsmith::codec
