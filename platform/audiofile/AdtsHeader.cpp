/*
 * Unpacks the bit fields of an ADTS header and builds a cookie from them: object type, rate index
 * and channel configuration become an AudioSpecificConfig, which is then wrapped in a descriptor.
 */
#include "audiofile/AdtsHeader.h"

#include "audioformat/MagicCookie.h"

bool ParseAdtsHeader(const UInt8* data, size_t size, AdtsHeader* out)
{
    if (size < 7)
        return false;
    if (data[0] != 0xFF || (data[1] & 0xF6) != 0xF0)
        return false;  // sync word, layer 0
    AdtsHeader h;
    h.headerBytes = (data[1] & 0x01) ? 7 : 9;
    h.objectType = (UInt32(data[2]) >> 6 & 0x3) + 1;
    h.rateIndex = UInt32(data[2]) >> 2 & 0xF;
    h.channelConfig = (UInt32(data[2]) & 0x1) << 2 | (UInt32(data[3]) >> 6 & 0x3);
    // Thirteen bits spread over three bytes: low bits 0, then 0x2F and 0xFC, give 47 * 8 + 7 =
    // 383.
    h.frameBytes = (UInt32(data[3]) & 0x3) << 11 | UInt32(data[4]) << 3 | UInt32(data[5]) >> 5;
    // The length counts the header too, so a smaller one cannot be right.
    if (h.rateIndex > 12 || h.frameBytes < h.headerBytes || size < h.headerBytes)
        return false;
    *out = h;
    return true;
}

std::vector<UInt8> AdtsMagicCookie(const AdtsHeader& header)
{
    const std::vector<UInt8> config = AacAudioSpecificConfig(header.objectType, header.rateIndex, header.channelConfig);
    return AacEsDescriptorFromConfig(config.data(), config.size());
}
