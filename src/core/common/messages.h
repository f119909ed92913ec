// The fixed texts of the module's own failures. Callers compare these word for word (tests,
// programs matching `message`, the typings that list them), so each exists here once and
// none may be reworded, not even to fix its grammar or capitals. Texts that carry a value are
// made by the functions below, from the fixed parts kept here.
//
// The reader's reasons are in core/codec/read_fault.cpp, a table of their own under the same rule.
#pragma once

#include <cstdint>
#include <string>

namespace gifsmith::messages {

// An allocation inside the module failed; also a reason of the reader.
inline constexpr const char* kOutOfMemory = "out of memory";

// Prefixes for texts of the GIF codec, followed by the codec's reason.
inline constexpr const char* kCreateEncoder = "Failed to create a GIF Encoder: ";
inline constexpr const char* kWriteFrame = "Failed to write a frame: ";
inline constexpr const char* kCreateDecoder = "Failed to create a GIF decoder: ";
inline constexpr const char* kNextFrame = "Failed to get next frame info: ";
inline constexpr const char* kGetPalette = "Failed to get the palette: ";

// Refusals of the GIF writer.
inline constexpr const char* kTooManyColors = "the image has too many colors";
inline constexpr const char* kPaletteRequired = "the GIF format requires a color palette but none was given";
inline constexpr const char* kIndicesSizeMismatch = "the frame's index count does not match its width and height";

// Frame factories and colour reduction.
inline constexpr const char* kSpeedRange = "Speed needs to be in the range 1-30";
inline constexpr const char* kBufferSizeMismatch = "Buffer size mismatch";

// "Frame buffer holds {n} bytes but a {w}x{h} {format} frame needs {m}": pixels that do not
// fit the frame they are to be encoded as.
inline std::string frameBufferMismatch(uint64_t given, uint16_t width, uint16_t height, const char* format,
                                       uint64_t expected) {
  return "Frame buffer holds " + std::to_string(given) + " bytes but a " + std::to_string(width) + "x" +
         std::to_string(height) + " " + format + " frame needs " + std::to_string(expected);
}

// "Frame dimensions {w}x{h} do not match encoder dimensions {W}x{H}".
inline std::string frameDimensionsMismatch(uint16_t width, uint16_t height, uint16_t encoderWidth,
                                           uint16_t encoderHeight) {
  return "Frame dimensions " + std::to_string(width) + "x" + std::to_string(height) +
         " do not match encoder dimensions " + std::to_string(encoderWidth) + "x" + std::to_string(encoderHeight);
}

// Colour functions.
inline constexpr const char* kRgbaLength = "RGBA length must be a multiple of 4";
inline constexpr const char* kRgbLength = "RGB length must be a multiple of 3";
inline constexpr const char* kInvalidHex = "Invalid hex: ";  // followed by the string without its '#'
inline constexpr const char* kHexToRgbaDigit = "Failed to parse hex to RGBA: invalid digit found in string";
inline constexpr const char* kHexToRgbDigit = "Failed to convert hex to rgba: invalid digit found in string";

// "Index {i} at pixel {p} is outside the palette of {n} colours".
inline std::string indexOutsidePalette(unsigned index, uint64_t pixel, uint64_t colours) {
  return "Index " + std::to_string(index) + " at pixel " + std::to_string(pixel) + " is outside the palette of " +
         std::to_string(colours) + " colours";
}

// Decoder.readNextFrameInto.
inline constexpr const char* kTargetDetached =
    "The target's ArrayBuffer is detached: readNextFrameInto needs a Uint8Array with bytes to write into";
// "readNextFrameInto needs a Uint8Array of at least {n} bytes for the next frame, got {m}".
inline std::string targetTooSmall(uint64_t needed, uint64_t given) {
  return "readNextFrameInto needs a Uint8Array of at least " + std::to_string(needed) +
         " bytes for the next frame, got " + std::to_string(given);
}

// DecodeOptions.
inline constexpr const char* kMemoryLimit = "Limit must be a positive non-zero integer";

// NeuQuant.
// "Sample factor must be at least 1, got {n}".
inline std::string sampleFactorTooSmall(int32_t factor) {
  return "Sample factor must be at least 1, got " + std::to_string(factor);
}
// "Colour count must be in the range 1-{max}, got {n}".
inline std::string colourCountRange(uint32_t max, uint32_t colours) {
  return "Colour count must be in the range 1-" + std::to_string(max) + ", got " + std::to_string(colours);
}
// "A pixel must be exactly 4 bytes (red, green, blue, alpha), got {n}".
inline std::string pixelNotFourBytes(uint64_t size) {
  return "A pixel must be exactly 4 bytes (red, green, blue, alpha), got " + std::to_string(size);
}

}  // namespace gifsmith::messages
