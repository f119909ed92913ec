/*
 * Translates between status numbers, their names and the text of an error. Both lookups check the
 * same bounds, so a number outside the table gives Unknown instead of reading past its end.
 */
#include "core/common/result.h"

namespace gifsmith {
namespace {

// The position is the status number, so the order must follow the enum: entry 9 is GenericFailure.
constexpr const char* kNames[] = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};
constexpr int kNameCount = sizeof(kNames) / sizeof(kNames[0]);

}  // namespace

Status statusFromNumber(int number) {
  return number >= 0 && number < kNameCount ? static_cast<Status>(number) : Status::Unknown;
}

const char* statusName(Status status) {
  // Status::Unknown is -1, so the lower bound keeps it from indexing the table.
  int n = static_cast<int>(status);
  return n >= 0 && n < kNameCount ? kNames[n] : "Unknown";
}

std::string Error::text() const {
  std::string s = statusName(status);
  if (!reason.empty()) {
    s += ", ";
    s += reason;
  }
  return s;
}

}  // namespace gifsmith
