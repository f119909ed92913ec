#pragma once

#include <cstddef>

#include "napi/registry.h"

namespace gifsmith {

extern const ExportSpec kPlainExports[];
extern const size_t kPlainExportCount;
extern const ClassSpec* const kClasses[];
extern const size_t kClassCount;
// Classes that only the package's own JavaScript entries use (see registerEngine).
extern const ClassSpec* const* const kEngineClasses;
extern const size_t kEngineClassCount;

}  // namespace gifsmith
