// Volume as a linear gain on samples in a device layout.
#pragma once

#include <cstddef>

#include "device/DeviceFormat.h"

// The loudest gain a queue applies: +18 dB. Above it, and for infinity,
// the gain is this; below 0 it is 0 (silence); NaN counts as 1 (as is).
constexpr float kMaximumGain = 8.0f;
float GainForVolume(float volume);

// Scales samples in place. Integer samples round to nearest and saturate
// at full scale; float samples are clipped to [-1, 1] unless the gain is 1,
// which leaves every sample untouched. G.711 samples are scaled through a
// table, built when the gain changes.
class SampleGain {
public:
    void Apply(DeviceSample sample, void* data, size_t bytes, float gain);

private:
    void BuildTable(DeviceSample sample, float gain);

    unsigned char mTable[256] = {};
    DeviceSample mTableSample = DeviceSample::U8;
    float mTableGain = -1;
};
