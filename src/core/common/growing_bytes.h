// A byte stream that records append to in place, in room that grows by doubling and is held as
// HeldBytes: a record made from JavaScript keeps it in store memory (byte_store.h), which the
// garbage collector frees with the record's object. A synchronous loop that makes many such
// records then reuses their memory as it goes, where memory a finaliser frees would pile up
// until the loop ends and every record would write into freshly mapped pages. No Node-API here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "core/common/byte_store.h"
#include "core/common/catch_bad_alloc.h"

namespace gifsmith {

class GrowingBytes {
 public:
  const uint8_t* data() const { return room_.data(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return room_.size(); }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  uint8_t operator[](size_t i) const { return data()[i]; }
  std::vector<uint8_t> copy() const { return std::vector<uint8_t>(begin(), end()); }

  // Bytes the record owns itself (store memory is the store's to count).
  size_t ownedBytes() const { return room_.ownedBytes(); }

  // Appends `bytes`, moving the stream into room twice as large (from `storage` when it has a
  // store) when it does not fit. Throws std::bad_alloc when that room cannot be had, the stream
  // left as it was.
  void append(std::span<const uint8_t> bytes, Storage storage) {
    if (bytes.empty()) return;
    if (bytes.size() > capacity() - size_) grow(bytes.size(), storage);
    std::memcpy(room_.data() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }

  friend bool operator==(const GrowingBytes& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  void grow(size_t more, Storage storage) {
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    if (more > kMax - size_) refuseAllocation();
    const size_t need = size_ + more;
    const size_t doubled = capacity() > kMax / 2 ? kMax : capacity() * 2;
    const size_t room = std::max({need, doubled, size_t{4096}});
    HeldBytes next;
    // No huge pages: the room is written by one memcpy here and then a frame at a time, the
    // pattern under which they made the decoder's input copy slower (PageAdvice).
    uint8_t* into = next.allocate(room, storage, PageAdvice::None);
    if (size_ != 0) std::memcpy(into, room_.data(), size_);
    room_ = std::move(next);
  }

  HeldBytes room_;  // capacity() bytes, the first size_ of them the stream
  size_t size_ = 0;
};

}  // namespace gifsmith
