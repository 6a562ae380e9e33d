// The input device as an object ID of the hardware service: the chosen
// device, or else the default one.
#pragma once

#include "AudioHardware.h"
#include "device/DeviceRoute.h"

// IDs start here, so that one is never 0 (no device) or the system object.
constexpr AudioObjectID kDeviceIDBase = 16;

// The input device's ID; kPlatformNoSoundServer when no back-end can be
// reached, kPlatformNoDevice when the device is not there.
OSStatus DefaultInputDevice(AudioObjectID* device);
// The sample rate of the device with that ID; kPlatformNoDevice when there
// is none.
OSStatus InputDeviceSampleRate(AudioObjectID device, Float64* rate);
