// The two enumerations that cross the boundary as numbers.
#pragma once

#include <cstdint>

#include "core/common/values.h"
#include "core/codec/types.h"

namespace gifsmith {

// Form of the pixels a decoder produces.
enum class ColorOutput : int32_t { Rgba = 0, IndexedPixels = 1 };

template <>
struct EnumInfo<ColorOutput> {
  static constexpr bool kDefined = true;
  static constexpr const char* kName = "ColorOutput";
  static constexpr EnumMember kMembers[] = {{"Rgba", 0}, {"IndexedPixels", 1}};
};

// The codec's disposal numbers are the enumeration's numbers.
using DisposalMethod = codec::Disposal;

template <>
struct EnumInfo<codec::Disposal> {
  static constexpr bool kDefined = true;
  static constexpr const char* kName = "DisposalMethod";
  static constexpr EnumMember kMembers[] = {{"Any", 0}, {"Keep", 1}, {"Background", 2}, {"Previous", 3}};
};

}  // namespace gifsmith
