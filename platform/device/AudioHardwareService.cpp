// The hardware service's property reads: the default input device and its
// nominal sample rate.
#include "AudioHardware.h"

#include <cstring>

#include "device/DefaultDevices.h"

// Answers two questions: the system object gives the default input device's ID, and any other
// object is taken as a device ID and gives its sample rate. ioDataSize holds the buffer's capacity
// on entry and the size written on success; on failure neither it nor outData is changed.
OSStatus AudioHardwareServiceGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                             UInt32 qualifierDataSize, const void* qualifierData, UInt32* ioDataSize,
                                             void* outData)
{
    (void)qualifierData;
    if (address == nullptr || ioDataSize == nullptr || outData == nullptr)
        return kPlatformParamErr;
    if (qualifierDataSize != 0)
        return kPlatformParamErr;
    if (address->mScope != kAudioObjectPropertyScopeGlobal || address->mElement != kAudioObjectPropertyElementMaster)
        return kPlatformUnknownProperty;

    if (object == kAudioObjectSystemObject) {
        if (address->mSelector != kAudioHardwarePropertyDefaultInputDevice)
            return kPlatformUnknownProperty;
        // A larger buffer is accepted. Testing the size first means that a short one fails without
        // asking a back-end.
        if (*ioDataSize < sizeof(AudioObjectID))
            return kPlatformBadPropertySize;
        AudioObjectID device = 0;
        OSStatus status = DefaultInputDevice(&device);
        if (status != kPlatformNoErr)
            return status;
        // Copied bytewise, since nothing guarantees that outData is aligned for the type.
        std::memcpy(outData, &device, sizeof device);
        *ioDataSize = sizeof device;
        return kPlatformNoErr;
    }

    if (address->mSelector != kAudioDevicePropertyNominalSampleRate)
        return kPlatformUnknownProperty;
    if (*ioDataSize < sizeof(Float64))
        return kPlatformBadPropertySize;
    Float64 rate = 0;
    // An ID that was never handed out, 0 included, is refused in this call.
    OSStatus status = InputDeviceSampleRate(object, &rate);
    if (status != kPlatformNoErr)
        return status;
    std::memcpy(outData, &rate, sizeof rate);
    *ioDataSize = sizeof rate;
    return kPlatformNoErr;
}
