// Every way in which reading a GIF stream can fail, with the reason text each one reports.
#pragma once

#include <cstdint>
#include <string_view>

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
  ImageTooLarge,           // the frame's output buffer exceeds the limit
  InvalidLzwCode,          // a code the LZW table does not define at that point
  NoEndCode,               // image data ends without the end code while the end code is checked
  ImageTruncated,          // image data ends before the frame is full
};

// The reason text of a fault, as callers show it.
std::string_view reasonText(ReadFault fault);

}  // namespace gifsmith::codec
