// The sound server's default devices.
#pragma once

#include "AudioTypes.h"
#include "PlatformStatus.h"

typedef UInt32 AudioObjectID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

enum : AudioObjectID { kAudioObjectSystemObject = 1 };

enum : AudioObjectPropertySelector {
    kAudioHardwarePropertyDefaultInputDevice = MakeFourCC("dIn "),  // system object; AudioObjectID
    kAudioDevicePropertyNominalSampleRate = MakeFourCC("nsrt"),     // a device; Float64
};

enum : AudioObjectPropertyScope { kAudioObjectPropertyScopeGlobal = MakeFourCC("glob") };
enum : AudioObjectPropertyElement { kAudioObjectPropertyElementMaster = 0 };

OSStatus AudioHardwareServiceGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                             UInt32 qualifierDataSize, const void* qualifierData, UInt32* ioDataSize,
                                             void* outData);
