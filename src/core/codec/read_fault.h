// Every way in which reading a GIF stream can fail, with the reason text each one reports and
// the name that programs branch on. Both are in read_fault.cpp, in one table.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/common/result.h"

namespace gifsmith::codec {

enum class ReadFault : uint8_t {
  MalformedHeader,         // the first six bytes are not GIF87a or GIF89a
  UnexpectedEof,           // the input ends where the stream needs another byte
  UnknownBlock,            // unknown extension label, or unknown block introducer when not allowed
  ControlExtensionLength,  // graphic control extension whose block size is not 4
  MemoryLimit,             // the data collected for one extension block exceeds the limit
  FrameOutOfBounds,        // frame outside the screen while frame consistency is checked
  NoColorTable,            // neither a local nor a global colour table
  InvalidMinCodeSize,      // LZW minimum code size 0 or above 11
  TooLarge,                // the frame's output buffer exceeds the limit
  InvalidLzwCode,          // a code the LZW table does not define at that point
  NoEndCode,               // image data ends without the end code while the end code is checked
  ImageTruncated,          // image data ends before the frame is full
  OutOfMemory,             // memory for a table or a frame's pixels could not be had
};

// The reason text of a fault, as callers show it.
std::string_view reasonText(ReadFault fault);

// The fault's name, the same as its enumerator ("UnexpectedEof").
const char* faultName(ReadFault fault);

// The fault as an Error: GenericFailure, its reason text, its name.
Error readError(ReadFault fault);

// The fault an Error made by readError stands for; nothing for any other Error.
std::optional<ReadFault> faultOf(const Error& error);

}  // namespace gifsmith::codec
