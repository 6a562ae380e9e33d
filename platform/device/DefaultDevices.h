// The server's default devices as object IDs of the hardware service.
#pragma once

#include "AudioHardware.h"

// A device's ID is its source index on the server plus this, so that it is
// never 0 (no device) or the system object.
constexpr AudioObjectID kDeviceIDBase = 16;

// The default source's ID; kPlatformNoSoundServer, or kPlatformNoDevice when
// the server has no default source.
OSStatus DefaultInputDevice(AudioObjectID* device);
// The sample rate of the source with that ID; kPlatformNoDevice when there
// is none.
OSStatus InputDeviceSampleRate(AudioObjectID device, Float64* rate);
