// The NeuQuant class as JavaScript sees it: one line per member, over the record in core/objects.
#include "core/objects/neuquant_object.h"
#include "napi/call.h"
#include "napi/classes/classes.h"

namespace gifsmith {
namespace {

constexpr MemberSpec kMembers[] = {
    method<&NeuQuantObject::colorMapRgb>("colorMapRgb"),
    disposer<NeuQuantObject>(),
    method<&NeuQuantObject::colorMapRgba>("colorMapRgba"),
    constructor<&NeuQuantObject::construct>(),
    method<&NeuQuantObject::indexOf>("indexOf"),
    method<&NeuQuantObject::lookup>("lookup"),
    method<&NeuQuantObject::mapPixel>("mapPixel"),
};

}  // namespace

const ClassSpec kNeuQuantClass = classSpec("NeuQuant", kMembers);

}  // namespace gifsmith
