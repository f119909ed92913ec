// Everything the module exports. The plain exports are attached in this order; the classes
// follow in no order that anything may depend on.
#include "module/export_table.h"

#include "binding/enums.h"
#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "frame/frame.h"
#include "neuquant/neuquant_object.h"
#include "util/colour_functions.h"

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

}  // namespace gifsmith
