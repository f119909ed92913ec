// Failures as values: a status and a reason travel from where a failure arises up to the
// calling frame, which throws them into JavaScript. No Node-API here, so member code that
// only reports failures stays free of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace gifsmith {

// The numbers are those of napi_status; the names become the `code` of a thrown error.
enum class Status : int {
  Ok = 0,
  InvalidArg = 1,
  ObjectExpected = 2,
  StringExpected = 3,
  NameExpected = 4,
  FunctionExpected = 5,
  NumberExpected = 6,
  BooleanExpected = 7,
  ArrayExpected = 8,
  GenericFailure = 9,
  PendingException = 10,
  Cancelled = 11,
  EscapeCalledTwice = 12,
  HandleScopeMismatch = 13,
  CallbackScopeMismatch = 14,
  QueueFull = 15,
  Closing = 16,
  BigintExpected = 17,
  DateExpected = 18,
  ArrayBufferExpected = 19,
  DetachableArraybufferExpected = 20,
  WouldDeadlock = 21,
  NoExternalBuffersAllowed = 22,
  Unknown = -1,
};

// Maps a napi_status number; numbers outside the table become Unknown.
Status statusFromNumber(int number);
const char* statusName(Status status);

struct Error {
  Status status = Status::GenericFailure;
  std::string reason;
  // For failures that programs tell apart (the reader's faults), a stable name such as
  // "UnexpectedEof", thrown as the error's `reason` property; null for all others. Points to
  // static text.
  const char* fault = nullptr;

  static Error invalidArg(std::string reason) { return {Status::InvalidArg, std::move(reason)}; }
  static Error generic(std::string reason) { return {Status::GenericFailure, std::move(reason)}; }

  // "Name, reason", or the name alone when the reason is empty.
  std::string text() const;
};

// The error behind a fixed prefix ("Failed to write a frame: " + reason); status and fault stay.
inline Error prefixed(const char* prefix, Error error) {
  error.reason.insert(0, prefix);
  return error;
}

// Either a value or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  Error& error() { return std::get<1>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool ok() const { return !e_.has_value(); }
  Error& error() { return *e_; }
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};

using Outcome = Result<void>;

}  // namespace gifsmith
