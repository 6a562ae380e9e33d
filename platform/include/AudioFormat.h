// What the codecs of this build can encode and decode.
#pragma once

#include "AudioTypes.h"
#include "PlatformStatus.h"

typedef UInt32 AudioFormatPropertyID;

enum : AudioFormatPropertyID {
    kAudioFormatProperty_EncodeFormatIDs = MakeFourCC("acof"),  // no specifier; AudioFormatID[]
    kAudioFormatProperty_DecodeFormatIDs = MakeFourCC("acif"),  // no specifier; AudioFormatID[]
};

OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID property, UInt32 specifierSize, const void* specifier,
                                    UInt32* outPropertyDataSize);
// Fills as many whole entries as *ioPropertyDataSize holds and sets it to
// the bytes written; a size below one entry is kPlatformBadPropertySize.
// Neither property takes a specifier (a non-zero size is refused the same).
OSStatus AudioFormatGetProperty(AudioFormatPropertyID property, UInt32 specifierSize, const void* specifier,
                                UInt32* ioPropertyDataSize, void* outPropertyData);
