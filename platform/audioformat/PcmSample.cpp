/*
 * Moves single PCM samples between their stored bytes and doubles. Reading assembles a word in the
 * layout's byte order, extracts the significant bits and divides by half the integer range;
 * writing rounds and clips, then runs those steps backwards. Floats pass through as bit patterns,
 * without scaling or clipping.
 */
#include "audioformat/PcmSample.h"

#include <cmath>
#include <cstring>

#include "bytes/ByteOrder.h"

double ReadPcmSample(const PcmLayout& layout, const UInt8* p)
{
    const UInt32 n = layout.bytesPerSample;
    const UInt64 word = GetUnsigned(p, n, layout.bigEndian);
    if (layout.isFloat) {
        if (n == 4) {
            UInt32 bits = UInt32(word);
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        double d;
        std::memcpy(&d, &word, 8);
        return d;
    }
    const UInt32 vb = layout.validBits;
    const UInt64 mask = (UInt64(1) << vb) - 1;
    // With 24 valid bits aligned high in a 4-byte word, the shift is 8.
    UInt64 field = layout.alignedHigh ? (word >> (8 * n - vb)) & mask : word & mask;
    const UInt64 half = UInt64(1) << (vb - 1);
    SInt64 value;
    // For 8 bits half is 128: a signed 0x80 becomes 128 - 256 = -128, an unsigned 0x80 becomes 0.
    if (layout.isSigned)
        value = (field & half) ? SInt64(field) - SInt64(UInt64(1) << vb) : SInt64(field);
    else
        value = SInt64(field) - SInt64(half);
    return double(value) / double(half);
}

void WritePcmSample(const PcmLayout& layout, UInt8* p, double value)
{
    const UInt32 n = layout.bytesPerSample;
    UInt64 word;
    if (layout.isFloat) {
        if (n == 4) {
            float f = float(value);
            UInt32 bits;
            std::memcpy(&bits, &f, 4);
            word = bits;
        } else {
            std::memcpy(&word, &value, 8);
        }
    } else {
        const UInt32 vb = layout.validBits;
        const double half = double(UInt64(1) << (vb - 1));
        double scaled = std::nearbyint(value * half);
        if (!(scaled >= -half))  // NaN goes to the bottom too, then is cleared below
            scaled = std::isnan(value) ? 0.0 : -half;
        // At 16 bits, 1.0 scales to 32768, one past the largest code, and is stored as 32767.
        if (scaled > half - 1)
            scaled = half - 1;
        SInt64 v = SInt64(scaled);
        if (!layout.isSigned)
            v += SInt64(half);
        // The mask removes the sign extension of negative values above the valid bits.
        UInt64 field = UInt64(v) & ((UInt64(1) << vb) - 1);
        word = layout.alignedHigh ? field << (8 * n - vb) : field;
    }
    PutUnsigned(p, n, layout.bigEndian, word);
}
