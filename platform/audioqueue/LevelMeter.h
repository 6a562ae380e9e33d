// Peak and average level per channel of captured audio, in dB relative to
// full scale, over what was measured since the levels were last taken.
#pragma once

#include <vector>

#include "AudioQueue.h"
#include "device/DeviceFormat.h"

class LevelMeter {
public:
    void Configure(DeviceSample sample, UInt32 channels);
    // Whole frames of interleaved samples in the configured layout.
    void Measure(const void* data, size_t bytes);
    // One state per channel, up to count; then starts over. A channel that
    // was silent (or not measured) reads -infinity.
    void Take(AudioQueueLevelMeterState* out, UInt32 count);

private:
    DeviceSample mSample = DeviceSample::Float32LE;
    UInt32 mBytesPerSample = 4;
    std::vector<float> mPeak;  // absolute, 1 is full scale
    std::vector<double> mSquares;
    UInt64 mFrames = 0;
};

// One sample of layout at data, as a value where 1 is full scale.
float DeviceSampleValue(DeviceSample sample, const UInt8* data);
