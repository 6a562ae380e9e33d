// The default devices, choosing another device, and the list of devices.
#pragma once

#include <string>
#include <vector>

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

// The device that the process's input (input true) or output queues use
// from now on: a server's source or sink by name, or alsa:PCM for an ALSA
// PCM. Null or empty: the defaults. A name no device has fails when a
// queue is made or started (kPlatformNoDevice).
void AudioHardwareChooseDevice(Boolean input, const char* name);

struct AudioHardwareDeviceInfo {
    std::string name;  // what AudioHardwareChooseDevice takes
    std::string description;
    UInt32 channels;     // 0: not known
    Float64 sampleRate;  // 0: not known
    bool isDefault;      // what queues use without a choice
};

// The input (or output) devices of every back-end that can be reached.
void AudioHardwareCopyDeviceList(Boolean input, std::vector<AudioHardwareDeviceInfo>* devices);
