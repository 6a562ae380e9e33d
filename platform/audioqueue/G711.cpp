/*
 * Converts through a sign, a 3-bit segment and a 4-bit step within it, so steps widen as samples
 * get louder.
 */
#include "audioqueue/G711.h"

int ULawToLinear(unsigned char code)
{
    const int u = ~code & 0xFF;
    const int exponent = (u >> 4) & 7;
    // Code 0x80 inverts to 0x7F: ((120 + 132) << 7) - 132 = 32124.
    const int magnitude = ((((u & 0x0F) << 3) + 0x84) << exponent) - 0x84;
    return (u & 0x80) ? -magnitude : magnitude;
}

unsigned char LinearToULaw(int sample)
{
    int sign = 0;
    if (sample < 0) {
        sign = 0x80;
        sample = -sample;
    }
    // Adding 0x84 then gives at most 32767, within the top segment.
    if (sample > 32635)
        sample = 32635;
    sample += 0x84;
    int exponent = 7;
    for (int mask = 0x4000; !(sample & mask) && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (sample >> (exponent + 3)) & 0x0F;
    return static_cast<unsigned char>(~(sign | (exponent << 4) | mantissa));
}

int ALawToLinear(unsigned char code)
{
    const int a = code ^ 0x55;
    int magnitude = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0)
        magnitude += 8;
    else
        magnitude = (magnitude + 0x108) << (segment - 1);
    return (a & 0x80) ? magnitude : -magnitude;
}

unsigned char LinearToALaw(int sample)
{
    int value = sample >> 3;
    int mask;
    if (value >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        value = -value - 1;
    }
    int segment = 0;
    // Sample 1000 gives value 125, above 63 but not 127: segment 2, code 0x2F, sent as 0xFA, which
    // decodes to 1008.
    while (segment < 8 && value > (0x20 << segment) - 1)
        ++segment;
    if (segment >= 8)
        return static_cast<unsigned char>(0x7F ^ mask);
    int code = segment << 4;
    code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<unsigned char>(code ^ mask);
}
