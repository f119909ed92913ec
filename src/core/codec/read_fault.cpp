#include "core/codec/read_fault.h"

#include <string>

namespace gifsmith::codec {
namespace {

struct FaultEntry {
  const char* name;
  const char* text;
};

// Callers rely on both columns word for word: the texts are the documented reasons of failed
// reads, lower case and odd spellings included; the names are the `reason` property that
// programs branch on (listed in index.d.ts). Neither may be reworded. One row per ReadFault,
// in its order.
constexpr FaultEntry kFaults[] = {
    {"MalformedHeader", "malformed GIF header"},
    {"UnexpectedEof", "unexpected end of file"},
    {"UnknownBlock", "unknown block type encountered"},
    {"ControlExtensionLength", "control extension has wrong length"},
    {"MemoryLimit", "memory limit reached"},
    {"FrameOutOfBounds", "frame descriptor is out-of-bounds"},
    {"NoColorTable", "no color table available for current frame"},
    {"InvalidMinCodeSize", "invalid minimal code size"},
    {"TooLarge", "image is too large"},
    {"InvalidLzwCode", "invalid code in LZW stream"},
    {"NoEndCode", "no end code in lzw stream"},
    {"ImageTruncated", "image truncated"},
    {"OutOfMemory", "out of memory"},
};
static_assert(std::size(kFaults) == size_t(ReadFault::OutOfMemory) + 1, "one row per fault");

}  // namespace

std::string_view reasonText(ReadFault fault) { return kFaults[size_t(fault)].text; }

const char* faultName(ReadFault fault) { return kFaults[size_t(fault)].name; }

Error readError(ReadFault fault) {
  return Error{Status::GenericFailure, kFaults[size_t(fault)].text, kFaults[size_t(fault)].name};
}

std::optional<ReadFault> faultOf(const Error& error) {
  for (size_t i = 0; i < std::size(kFaults); ++i) {
    if (error.fault == kFaults[i].name) return ReadFault(i);
  }
  return std::nullopt;
}

}  // namespace gifsmith::codec
