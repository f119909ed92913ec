// The C++ types that members of the exported classes and functions take and return. The
// calling frame converts JavaScript values to and from these by their type alone, so a
// member is written as ordinary C++ and its signature says how its arguments are read.
// No Node-API here.
//
//   parameter type              JavaScript value accepted
//   uint8_t, uint16_t,          number (read as unsigned 32-bit, then range-checked)
//   uint32_t
//   int16_t, int32_t, int64_t   number (read as signed 32/64-bit, then range-checked)
//   bool                        boolean
//   ByteView                    Uint8Array (a Buffer is one), borrowed for the call
//   MutableByteView             the same, for a member that writes into the caller's bytes
//                               (a detached one arrives empty with `detached` set)
//   Storage                     nothing: the calling frame passes the call's ByteStore
//                               (byte_store.h), whatever the caller gave in its place
//   std::vector<std::string>    array of strings
//   std::optional<T>            undefined or null (absent), or what T accepts
//   Ref<C>                      an instance of class C of this module
//   MutRef<C>                   the same, for a member that changes that instance's record
//   OptRef<C>                   undefined, null, or an instance of class C
//   an enum with EnumInfo       number naming one of its members
//
//   result type                 JavaScript value returned
//   void / Outcome              undefined
//   integers, bool              number, boolean
//   Bytes                       a new Buffer holding a copy of the bytes (V8's memory, freed
//                               by the garbage collector; the vector is freed at once)
//   ByteView                    a new Buffer holding a copy of bytes the record keeps
//   JoinedBytes                 a new Buffer holding copies of two views, one after the other
//   std::vector<std::string>    array of strings
//   std::vector<uint16_t>       array of numbers
//   std::optional<T>            null when absent
//   std::unique_ptr<C>          a new instance of class C wrapping the record (null if empty)
//   an enum with EnumInfo       number
//   Result<T>                   T, or the error thrown
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace gifsmith {

// A borrowed view of a caller's Uint8Array: valid only for the length of one call.
struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;

  const uint8_t* begin() const { return data; }
  const uint8_t* end() const { return data + size; }
  bool empty() const { return size == 0; }
  std::vector<uint8_t> copy() const { return std::vector<uint8_t>(begin(), end()); }
};

// A caller's Uint8Array that the member may write into, for the length of one call.
// `detached`: its ArrayBuffer was detached (transferred), so it has no bytes at all.
struct MutableByteView {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool detached = false;
};

// Bytes handed to JavaScript; ownership passes to the Buffer made from them.
using Bytes = std::vector<uint8_t>;

// Two views returned as one new Buffer: a copy of the first's bytes, then the second's. C++
// callers read it as the bytes it stands for.
struct JoinedBytes {
  ByteView first;
  ByteView second;

  Bytes joined() const {
    Bytes out;
    out.reserve(first.size + second.size);
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
  }
  operator Bytes() const { return joined(); }  // NOLINT: reads as the bytes
  friend bool operator==(const JoinedBytes& a, const Bytes& b) { return a.joined() == b; }
};

// A class-instance argument: the native record of an instance of class C, read-only for the
// length of the call. C names its JavaScript class in `static constexpr const char* kClassName`.
template <class C>
struct Ref {
  const C* record = nullptr;
  const C& operator*() const { return *record; }
  const C* operator->() const { return record; }
};

// A class-instance argument whose record the member may change (the record of an engine object
// that only the package's own JavaScript drives).
template <class C>
struct MutRef {
  C* record = nullptr;
  C& operator*() const { return *record; }
  C* operator->() const { return record; }
};

// An optional class-instance argument: `record` is null when undefined or null was passed.
template <class C>
struct OptRef {
  const C* record = nullptr;
  explicit operator bool() const { return record != nullptr; }
  const C& operator*() const { return *record; }
  const C* operator->() const { return record; }
};

// Enumerations that cross the boundary as numbers specialise EnumInfo with their JavaScript
// name and their members in order:
//   template <> struct EnumInfo<E> {
//     static constexpr bool kDefined = true;
//     static constexpr const char* kName = "...";
//     static constexpr EnumMember kMembers[] = {{"A", 0}, ...};
//   };
struct EnumMember {
  const char* name;
  int32_t number;
};
template <class E>
struct EnumInfo {
  static constexpr bool kDefined = false;
};
template <class E>
concept BoundaryEnum = std::is_enum_v<E> && EnumInfo<E>::kDefined;

}  // namespace gifsmith
