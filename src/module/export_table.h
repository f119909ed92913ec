/*
 * Declares two export tables with separate counts, since sizeof cannot measure unsized arrays.
 */
#pragma once

#include <cstddef>

#include "binding/registry.h"

namespace gifsmith {

extern const ExportSpec kPlainExports[];
extern const size_t kPlainExportCount;
extern const ClassSpec* const kClasses[];
extern const size_t kClassCount;

}  // namespace gifsmith
