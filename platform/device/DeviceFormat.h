// The sample layouts a device stream carries without conversion, and the
// shape of a stream: layout, rate and channel count.
#pragma once

#include <vector>

#include "AudioTypes.h"

enum class DeviceSample {
    U8,
    S16LE,
    S16BE,
    S24LE,
    S24BE,  // three bytes per sample
    S24In32LE,
    S24In32BE,  // 24 bits in the low end of a 4-byte word
    S32LE,
    S32BE,
    Float32LE,
    Float32BE,
    ULaw,
    ALaw,
};

struct DeviceStreamFormat {
    DeviceSample sample = DeviceSample::Float32LE;
    UInt32 rate = 0;
    UInt32 channels = 0;
    // The speaker of each channel; empty for the server's default order.
    std::vector<AudioChannelLabel> labels;
};

constexpr UInt32 kDeviceMaxChannels = 32;
constexpr UInt32 kDeviceMaxRate = 384000;

UInt32 DeviceBytesPerSample(DeviceSample sample);
inline UInt32 DeviceBytesPerFrame(const DeviceStreamFormat& format)
{
    return DeviceBytesPerSample(format.sample) * format.channels;
}

// The device layout that stores samples exactly as format does (interleaved
// 'lpcm' of 8-bit unsigned, 16/24/32-bit signed or 32-bit float in either
// byte order, 24 bits in 4-byte words either way aligned, and 8-bit 'ulaw'
// and 'alaw'); false for everything else.
bool DeviceSampleForFormat(const AudioStreamBasicDescription& format, DeviceSample* sample);
// The packed interleaved record of samples in that layout: the one that
// DeviceSampleForFormat takes back to it.
AudioStreamBasicDescription DeviceSampleRecord(DeviceSample sample, UInt32 rate, UInt32 channels);

// 32-bit float in the host's byte order: what other layouts convert to.
constexpr DeviceSample kDeviceHostFloat = DeviceSample::Float32LE;

// True when a device stream can have this rate and channel count.
bool DeviceStreamFormatValid(const DeviceStreamFormat& format);
