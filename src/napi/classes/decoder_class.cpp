// The DecodeOptions and Decoder classes as JavaScript sees them: one line per member, over the record in core/objects.
#include "core/objects/decoder.h"
#include "napi/call.h"
#include "napi/classes/classes.h"

namespace gifsmith {
namespace {

// Each entry pairs a C++ member, fixed at compile time, with the property name JavaScript uses.
// The string is free text to the compiler, so a misspelt one still builds and changes the API.
constexpr MemberSpec kOptionsMembers[] = {
    constructor<&DecodeOptions::construct>(),
    method<&DecodeOptions::allowUnknownBlocks>("allowUnknownBlocks"),
    method<&DecodeOptions::checkFrameConsistency>("checkFrameConsistency"),
    method<&DecodeOptions::checkLzwEndCode>("checkLzwEndCode"),
    method<&DecodeOptions::readInfo>("readInfo"),
    method<&DecodeOptions::setColorOutput>("setColorOutput"),
    method<&DecodeOptions::setMemoryLimit>("setMemoryLimit"),
    method<&DecodeOptions::skipFrameDecoding>("skipFrameDecoding"),
};

// The getters have no setter beside them, unlike the accessor pairs of Frame; getBgColor, for
// example, is read as the property bgColor.
constexpr MemberSpec kDecoderMembers[] = {
    constructor<&Decoder::construct>(),
    disposer<Decoder>(),
    getter<&Decoder::getBgColor>("bgColor"),
    getter<&Decoder::getBufferSize>("bufferSize"),
    getter<&Decoder::getGlobalPalette>("globalPalette"),
    getter<&Decoder::getHeight>("height"),
    getter<&Decoder::getLineLength>("lineLength"),
    getter<&Decoder::getLoops>("loops"),
    method<&Decoder::nextFrameInfo>("nextFrameInfo"),
    getter<&Decoder::getPalette>("palette"),
    method<&Decoder::readNextFrame>("readNextFrame"),
    method<&Decoder::readNextFrameInto>("readNextFrameInto"),
    getter<&Decoder::getWidth>("width"),
};

}  // namespace

// The extern declaration in classes.h gives this const external linkage; without that include it
// would be local to this file.
const ClassSpec kDecodeOptionsClass = classSpec("DecodeOptions", kOptionsMembers);
// Both tables are MemberSpec arrays, so the types do not reveal a swapped one.
const ClassSpec kDecoderClass = classSpec("Decoder", kDecoderMembers);

}  // namespace gifsmith
