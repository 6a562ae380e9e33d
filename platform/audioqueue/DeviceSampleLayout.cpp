/*
 * Translates a device sample type into the fields of a PcmLayout, with integer types built
 * directly and float types adapted from a 32-bit integer layout. G.711 types return false and
 * leave the caller's layout untouched.
 */
#include "audioqueue/DeviceSampleLayout.h"

namespace {

PcmLayout IntegerLayout(UInt32 bytes, UInt32 bits, bool isSigned, bool bigEndian)
{
    PcmLayout layout;
    layout.bytesPerSample = bytes;
    layout.validBits = bits;
    layout.isSigned = isSigned;
    layout.bigEndian = bigEndian;
    // 24 bits in a 4-byte word sit in its low end.
    layout.alignedHigh = bits == 8 * bytes;
    // A device sample type says nothing of channels, so the layout describes a single one.
    layout.channels = 1;
    return layout;
}

PcmLayout FloatLayout(bool bigEndian)
{
    // Sets the width and byte order; 32 bits fill the 4 bytes, so alignedHigh comes out true.
    PcmLayout layout = IntegerLayout(4, 32, true, bigEndian);
    layout.isFloat = true;
    return layout;
}

}  // namespace

bool PcmLayoutForDeviceSample(DeviceSample sample, PcmLayout* layout)
{
    switch (sample) {
    case DeviceSample::U8: *layout = IntegerLayout(1, 8, false, false); return true;
    case DeviceSample::S16LE: *layout = IntegerLayout(2, 16, true, false); return true;
    case DeviceSample::S16BE: *layout = IntegerLayout(2, 16, true, true); return true;
    case DeviceSample::S24LE: *layout = IntegerLayout(3, 24, true, false); return true;
    case DeviceSample::S24BE: *layout = IntegerLayout(3, 24, true, true); return true;
    // 24 is not 8 * 4, so alignedHigh is false here, unlike the 3-byte types above.
    case DeviceSample::S24In32LE: *layout = IntegerLayout(4, 24, true, false); return true;
    case DeviceSample::S24In32BE: *layout = IntegerLayout(4, 24, true, true); return true;
    case DeviceSample::S32LE: *layout = IntegerLayout(4, 32, true, false); return true;
    case DeviceSample::S32BE: *layout = IntegerLayout(4, 32, true, true); return true;
    case DeviceSample::Float32LE: *layout = FloatLayout(false); return true;
    case DeviceSample::Float32BE: *layout = FloatLayout(true); return true;
    case DeviceSample::ULaw:
    case DeviceSample::ALaw: return false;
    }
    return false;
}
