// Opening and setting up an ALSA PCM for a device stream, and the order of
// its channels.
#pragma once

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

#include "PlatformStatus.h"
#include "device/DeviceBackend.h"

// Opens the PCM of that name, non-blocking; the library's own error lines
// are kept off standard error. Null when it cannot be opened.
snd_pcm_t* AlsaOpen(const std::string& name, DeviceDirection direction);

// The device's own rate: its only one, else 48 kHz where it takes that,
// else the nearest it takes. 0 when it says none.
UInt32 AlsaNativeRate(snd_pcm_t* pcm);

struct AlsaSetup {
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_uframes_t bufferFrames = 0;
    // For each of the stream's channels, the device channel it goes to or
    // comes from; empty when they are the same.
    std::vector<UInt32> deviceChannel;
};

// Interleaved access in format's layout, rate and channels, periods near
// periodFrames and a buffer near bufferFrames; playback starts once the
// buffer is full (or at a drain). kPlatformUnsupportedDataFormat when the
// device takes no such stream.
OSStatus AlsaConfigure(snd_pcm_t* pcm, DeviceDirection direction, const DeviceStreamFormat& format,
                       snd_pcm_uframes_t periodFrames, snd_pcm_uframes_t bufferFrames, AlsaSetup* setup);

// Moves each channel of interleaved frames to its place: to the device's
// (toDevice) or from it.
void AlsaReorder(const AlsaSetup& setup, bool toDevice, UInt32 sampleBytes, UInt32 channels, void* data, size_t frames);

// Recovers from an underrun, overrun or suspend; false when the device is
// gone.
bool AlsaRecover(snd_pcm_t* pcm, long error);
