#include "core/codec/read_fault.h"

namespace gifsmith::codec {

std::string_view reasonText(ReadFault fault) {
  // No default: a new fault without a text is a compiler warning.
  switch (fault) {
    case ReadFault::MalformedHeader: return "malformed GIF header";
    case ReadFault::UnexpectedEof: return "unexpected end of file";
    case ReadFault::UnknownBlock: return "unknown block type encountered";
    case ReadFault::ControlExtensionLength: return "control extension has wrong length";
    case ReadFault::MemoryLimit: return "memory limit reached";
    case ReadFault::FrameOutOfBounds: return "frame descriptor is out-of-bounds";
    case ReadFault::NoColorTable: return "no color table available for current frame";
    case ReadFault::InvalidMinCodeSize: return "invalid minimal code size";
    case ReadFault::ImageTooLarge: return "image is too large";
    case ReadFault::InvalidLzwCode: return "invalid code in LZW stream";
    case ReadFault::NoEndCode: return "no end code in lzw stream";
    case ReadFault::ImageTruncated: return "image truncated";
  }
  return "unknown fault";
}

}  // namespace gifsmith::codec
