// "acof" and "acif": the format IDs this build can encode and decode, asked
// of FFmpeg at run time so that a missing codec drops out; 'lpcm' first.
//
// Sizes: the properties take no specifier (a non-zero specifier size is
// kPlatformBadPropertySize). AudioFormatGetProperty fills as many whole
// 4-byte entries as the caller's size holds and sets the size to the bytes
// written; a size below one entry is kPlatformBadPropertySize, and nothing
// is ever written past the size given.
#include <algorithm>
#include <cstring>
#include <vector>

#include "AudioFormat.h"
#include "audioformat/CodecBackEnd.h"
#include "audioformat/CodecTable.h"

namespace {

std::vector<AudioFormatID> FormatList(AudioFormatPropertyID property)
{
    std::vector<AudioFormatID> ids{kAudioFormatLinearPCM};
    for (size_t i = 0; i < kCodecTableSize; ++i) {
        const CodecTableEntry& entry = kCodecTable[i];
        bool available = property == kAudioFormatProperty_EncodeFormatIDs ? CodecCanEncode(entry.formatID)
                                                                          : CodecCanDecode(entry.formatID);
        if (available)
            ids.push_back(entry.formatID);
    }
    return ids;
}

bool IsListProperty(AudioFormatPropertyID property)
{
    return property == kAudioFormatProperty_EncodeFormatIDs || property == kAudioFormatProperty_DecodeFormatIDs;
}

}  // namespace

OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID property, UInt32 specifierSize, const void* specifier,
                                    UInt32* outPropertyDataSize)
{
    (void)specifier;
    if (!IsListProperty(property))
        return kPlatformUnknownProperty;
    if (!outPropertyDataSize)
        return kPlatformParamErr;
    if (specifierSize != 0)
        return kPlatformBadPropertySize;
    *outPropertyDataSize = UInt32(FormatList(property).size() * sizeof(AudioFormatID));
    return kPlatformNoErr;
}

OSStatus AudioFormatGetProperty(AudioFormatPropertyID property, UInt32 specifierSize, const void* specifier,
                                UInt32* ioPropertyDataSize, void* outPropertyData)
{
    (void)specifier;
    if (!IsListProperty(property))
        return kPlatformUnknownProperty;
    if (!ioPropertyDataSize || !outPropertyData)
        return kPlatformParamErr;
    if (specifierSize != 0 || *ioPropertyDataSize < sizeof(AudioFormatID))
        return kPlatformBadPropertySize;
    std::vector<AudioFormatID> ids = FormatList(property);
    size_t count = std::min<size_t>(ids.size(), *ioPropertyDataSize / sizeof(AudioFormatID));
    std::memcpy(outPropertyData, ids.data(), count * sizeof(AudioFormatID));
    *ioPropertyDataSize = UInt32(count * sizeof(AudioFormatID));
    return kPlatformNoErr;
}
