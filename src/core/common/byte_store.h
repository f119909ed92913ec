// Where records keep large byte arrays (pixels, a decoder's input) that they do not own.
//
// A record made from JavaScript keeps such bytes in memory that the garbage collector frees
// with the record's JavaScript object, so that nothing large waits for a finaliser: the
// JavaScript layer passes a ByteStore whose memory lives exactly as long as the object the
// call makes (or the object it is called on). A record made by C++ code gets no store and
// owns its bytes in a plain vector. No Node-API here.
//
// Where the record's code cannot address that memory (the WebAssembly build, whose JavaScript
// memory lies outside the instance's), a store may instead lend room for the length of the
// call: the record writes its bytes there, the store copies them out to its object when the
// call ends, and from then on the record holds them away: it knows their size, and the layer
// that made it brings them back (lendBack) for a call that reads them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace gifsmith {

// Whether a store's large array asks for huge pages before it is first written (large_pages.h).
// Pixels do: huge pages turn a 48 MB frame's twelve thousand faults into two dozen, and a
// frame's memory is mostly handed back and taken again within one loop. A decoder's copy of
// its input and an encoder's stream do not: on the machine measured (a virtual one) their
// advised faults made the work slower. The mean pass over a 200 MB animation took 1.1 to 1.6 s
// against 0.7 s, the kernel spending 0.6 to 0.95 s of each on the input's faults; the first
// loop of 300 frames of 800 x 600 into one encoder took 2.5 to 3.1 s against 1.2 s.
enum class PageAdvice { HugeWhenLarge, None };

class ByteStore {
 public:
  // `size` bytes of uninitialised memory, valid while the object of this call lives; null
  // when the store declines (the record then owns its bytes itself).
  virtual uint8_t* allocate(size_t size, PageAdvice advice) = 0;
  // `size` bytes of uninitialised memory valid until the call ends, after which the store keeps
  // a copy of them outside this memory (see above); null when the store does not lend.
  virtual uint8_t* lend(size_t size) {
    (void)size;
    return nullptr;
  }

 protected:
  ~ByteStore() = default;
};

// A member parameter filled in by the calling frame rather than from a JavaScript argument:
// the store of the current call, or none (null) for a record made by C++ code.
struct Storage {
  ByteStore* store = nullptr;
};

// A record's byte array: either memory from a store, which the record refers to but does not
// own, or bytes of its own: a vector, or the uninitialised block allocate() makes when there is
// no store (a vector would write zeroes over every byte first, only for the caller to overwrite
// them). Reads like a vector of bytes either way, except while the bytes are away (isAway):
// then only their size is known here, and data() is null.
class HeldBytes {
 public:
  using value_type = uint8_t;
  using const_iterator = const uint8_t*;
  using iterator = uint8_t*;

  HeldBytes() = default;
  HeldBytes(std::vector<uint8_t> owned) : owned_(std::move(owned)) {}  // NOLINT: reads as a vector
  HeldBytes(std::initializer_list<uint8_t> bytes) : owned_(bytes) {}
  HeldBytes(HeldBytes&& other) noexcept
      : owned_(std::move(other.owned_)),
        block_(std::move(other.block_)),
        stored_(std::exchange(other.stored_, {})),
        awaySize_(std::exchange(other.awaySize_, 0)),
        lent_(std::exchange(other.lent_, false)),
        away_(std::exchange(other.away_, false)) {}
  HeldBytes& operator=(HeldBytes&& other) noexcept {
    owned_ = std::move(other.owned_);
    block_ = std::move(other.block_);
    stored_ = std::exchange(other.stored_, {});
    awaySize_ = std::exchange(other.awaySize_, 0);
    lent_ = std::exchange(other.lent_, false);
    away_ = std::exchange(other.away_, false);
    return *this;
  }
  HeldBytes(const HeldBytes& other) : owned_(other.begin(), other.end()) {}
  HeldBytes& operator=(const HeldBytes& other) {
    if (this != &other) *this = HeldBytes(other);
    return *this;
  }
  HeldBytes& operator=(std::vector<uint8_t> owned) {
    owned_ = std::move(owned);
    block_.reset();
    stored_ = {};
    clearAway();
    return *this;
  }

  // Room for `size` uninitialised bytes, from the store when there is one; a block of the
  // record's own when there is none or it declines. Returns where they start; throws
  // std::bad_alloc when the memory cannot be had at all, the bytes held before then kept.
  uint8_t* allocate(size_t size, Storage storage, PageAdvice advice = PageAdvice::HugeWhenLarge) {
    if (size == 0) {
      // Nothing to hold; any non-null pointer says so.
      *this = std::vector<uint8_t>();
      static uint8_t none;
      return &none;
    }
    uint8_t* room = storage.store == nullptr ? nullptr : storage.store->allocate(size, advice);
    if (room == nullptr) {
      std::unique_ptr<uint8_t[]> block(new uint8_t[size]);  // default-initialised: not zeroed
      room = block.get();
      std::vector<uint8_t>().swap(owned_);
      block_ = std::move(block);
      stored_ = std::span<uint8_t>(room, size);
      clearAway();
      return room;
    }
    std::vector<uint8_t>().swap(owned_);
    block_.reset();
    stored_ = std::span<uint8_t>(room, size);
    clearAway();
    return room;
  }

  // As allocate(), but in room the store lends for the call when it does (then isLent() until
  // sendAway); otherwise exactly allocate().
  uint8_t* allocateLent(size_t size, Storage storage) {
    uint8_t* room = size == 0 || storage.store == nullptr ? nullptr : storage.store->lend(size);
    if (room == nullptr) return allocate(size, storage);
    std::vector<uint8_t>().swap(owned_);
    block_.reset();
    stored_ = std::span<uint8_t>(room, size);
    clearAway();
    lent_ = true;
    return room;
  }

  // Bytes in lent room, valid until the call ends.
  bool isLent() const { return lent_; }
  // Bytes kept outside this memory: size() is known, data() is null.
  bool isAway() const { return away_; }
  // The call that lent the room is ending and its store has copied the bytes out.
  void sendAway() {
    awaySize_ = stored_.size();
    stored_ = {};
    lent_ = false;
    away_ = true;
  }
  // The bytes kept away, copied back into `room` (awaySize() bytes) for the length of a call;
  // sendAway() when it ends.
  void lendBack(uint8_t* room) {
    stored_ = std::span<uint8_t>(room, awaySize_);
    away_ = false;
    lent_ = true;
  }
  size_t awaySize() const { return awaySize_; }

  HeldBytes& operator=(std::initializer_list<uint8_t> bytes) { return *this = std::vector<uint8_t>(bytes); }
  void assign(size_t count, uint8_t value) { *this = std::vector<uint8_t>(count, value); }
  // Vector edits; bytes in store memory or in a block are taken into a vector first.
  void push_back(uint8_t value) { owned().push_back(value); }
  void pop_back() { owned().pop_back(); }

  uint8_t* data() { return stored_.data() != nullptr ? stored_.data() : owned_.data(); }
  const uint8_t* data() const { return stored_.data() != nullptr ? stored_.data() : owned_.data(); }
  size_t size() const { return stored_.data() != nullptr ? stored_.size() : away_ ? awaySize_ : owned_.size(); }
  bool empty() const { return size() == 0; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + size(); }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  uint8_t& operator[](size_t i) { return data()[i]; }
  const uint8_t& operator[](size_t i) const { return data()[i]; }

  // Bytes this record owns itself (store memory is the store's to count).
  size_t ownedBytes() const { return owned_.capacity() + (block_ ? stored_.size() : 0); }

  friend bool operator==(const HeldBytes& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const HeldBytes& a, const HeldBytes& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::vector<uint8_t>& owned() {
    if (stored_.data() != nullptr) *this = std::vector<uint8_t>(stored_.begin(), stored_.end());
    return owned_;
  }
  void clearAway() {
    awaySize_ = 0;
    lent_ = false;
    away_ = false;
  }

  std::vector<uint8_t> owned_;
  std::unique_ptr<uint8_t[]> block_;  // set while stored_ is a block of the record's own
  std::span<uint8_t> stored_;         // engaged (non-null data) while the bytes are the store's or the block's
  size_t awaySize_ = 0;               // the size of the bytes while they are away
  bool lent_ = false;                 // stored_ is room lent for the current call
  bool away_ = false;                 // the bytes are kept outside this memory
};

}  // namespace gifsmith
