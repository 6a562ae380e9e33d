// What the codecs of this build can encode and decode.
#pragma once

#include "AudioTypes.h"
#include "PlatformStatus.h"

typedef UInt32 AudioFormatPropertyID;

enum : AudioFormatPropertyID {
    kAudioFormatProperty_EncodeFormatIDs = MakeFourCC("acof"),  // no specifier; AudioFormatID[]
    kAudioFormatProperty_DecodeFormatIDs = MakeFourCC("acif"),  // no specifier; AudioFormatID[]
};

OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID property, UInt32 specifierSize, const void *specifier,
                                    UInt32 *outPropertyDataSize);
OSStatus AudioFormatGetProperty(AudioFormatPropertyID property, UInt32 specifierSize, const void *specifier,
                                UInt32 *ioPropertyDataSize, void *outPropertyData);
