#include "audiofile/AdtsHeader.h"

namespace {
const double kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
}

bool ParseAdtsHeader(const UInt8* data, size_t size, AdtsHeader* out)
{
    if (size < 7)
        return false;
    if (data[0] != 0xFF || (data[1] & 0xF6) != 0xF0)
        return false;  // sync word, layer 0
    AdtsHeader h;
    h.headerBytes = (data[1] & 0x01) ? 7 : 9;
    h.objectType = ((data[2] >> 6) & 0x3) + 1;
    h.rateIndex = (data[2] >> 2) & 0xF;
    h.channelConfig = ((data[2] & 0x1) << 2) | ((data[3] >> 6) & 0x3);
    h.frameBytes = (UInt32(data[3] & 0x3) << 11) | (UInt32(data[4]) << 3) | (data[5] >> 5);
    if (h.rateIndex > 12 || h.frameBytes < h.headerBytes || size < h.headerBytes)
        return false;
    *out = h;
    return true;
}

std::vector<UInt8> AacAudioSpecificConfig(UInt32 objectType, UInt32 rateIndex, UInt32 channelConfig)
{
    const UInt32 bits = (objectType & 0x1F) << 11 | (rateIndex & 0xF) << 7 | (channelConfig & 0xF) << 3;
    return {UInt8(bits >> 8), UInt8(bits)};
}

UInt32 AacRateIndex(double sampleRate)
{
    for (UInt32 i = 0; i < 13; ++i)
        if (kAacRates[i] == sampleRate)
            return i;
    return 15;
}
