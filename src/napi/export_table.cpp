// Everything the module exports. The plain exports are attached in this order; the classes
// follow in no order that anything may depend on.
#include "napi/export_table.h"

#include "core/common/enums.h"
#include "core/colour/colour_functions.h"
#include "napi/classes/classes.h"

namespace gifsmith {

const ExportSpec kPlainExports[] = {
    function<&colour::rgbaToHex>("rgbaToHex", "rgba_to_hex"),
    function<&colour::rgbToHex>("rgbToHex", "rgb_to_hex"),
    function<&colour::hexToRgba>("hexToRgba", "hex_to_rgba"),
    function<&colour::hexToRgb>("hexToRgb", "hex_to_rgb"),
    function<&colour::indexedToRgba>("indexedToRgba", "indexed_to_rgba"),
    function<&colour::indexedToHex>("indexedToHex", "indexed_to_hex"),
    enumeration<ColorOutput>(),
    enumeration<DisposalMethod>(),
};
const size_t kPlainExportCount = std::size(kPlainExports);

const ClassSpec* const kClasses[] = {
    &kEncoderClass,
    &kDecoderClass,
    &kDecodeOptionsClass,
    &kFrameClass,
    &kNeuQuantClass,
};
const size_t kClassCount = std::size(kClasses);

// The engine behind gifsmith/animation and the other JavaScript entries of the package.
// One line per class, before the closing nullptr (which lets the list be empty).
const ClassSpec* const kEngineClassList[] = {
    &kFrameComposerClass,
    &kAnimationEncoderClass,
    &kPromiseJobsClass,
    &kJobControlClass,
    &kFrameListClass,
    &kGifProbeClass,
    &kQuantizationClass,
    &kOptimizationClass,
    nullptr,
};
const ClassSpec* const* const kEngineClasses = kEngineClassList;
const size_t kEngineClassCount = std::size(kEngineClassList) - 1;

}  // namespace gifsmith
