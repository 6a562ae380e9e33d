/*
 * Keeps the largest absolute sample and the sum of squares for each channel and turns them into
 * decibels on request. Configure sets the layout and clears the totals, Measure adds interleaved
 * frames, and Take reports and starts over. Nothing here locks, so callers must keep these calls
 * from overlapping.
 */
#include "audioqueue/LevelMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audioformat/PcmSample.h"
#include "audioqueue/DeviceSampleLayout.h"
#include "audioqueue/G711.h"

namespace {

float Decibels(double level)
{
    // The factor 20 suits amplitudes: 0.5 gives about -6.02 dB. Zero is split off because its
    // logarithm is not finite.
    return level > 0 ? float(20.0 * std::log10(level)) : -std::numeric_limits<float>::infinity();
}

}  // namespace

float DeviceSampleValue(DeviceSample sample, const UInt8* p)
{
    PcmLayout layout;
    if (PcmLayoutForDeviceSample(sample, &layout))
        return float(ReadPcmSample(layout, p));
    const int linear = sample == DeviceSample::ULaw ? ULawToLinear(p[0]) : ALawToLinear(p[0]);
    return float(linear) / 32768.0f;
}

void LevelMeter::Configure(DeviceSample sample, UInt32 channels)
{
    mSample = sample;
    mBytesPerSample = DeviceBytesPerSample(sample);
    mPeak.assign(channels, 0.0f);
    mSquares.assign(channels, 0.0);
    mFrames = 0;
}

void LevelMeter::Measure(const void* data, size_t bytes)
{
    const size_t channels = mPeak.size();
    if (channels == 0 || data == nullptr)
        return;
    const size_t frameBytes = channels * mBytesPerSample;
    const auto* p = static_cast<const UInt8*>(data);
    for (size_t frame = 0; frame < bytes / frameBytes; ++frame) {
        for (size_t channel = 0; channel < channels; ++channel, p += mBytesPerSample) {
            const float value = DeviceSampleValue(mSample, p);
            // One NaN would stay in the sum of squares and spoil the average; the frame still
            // counts in mFrames.
            if (!std::isfinite(value))
                continue;
            const float magnitude = std::fabs(value);
            mPeak[channel] = std::max(mPeak[channel], magnitude);
            mSquares[channel] += double(value) * value;
        }
    }
    mFrames += bytes / frameBytes;
}

void LevelMeter::Take(AudioQueueLevelMeterState* out, UInt32 count)
{
    for (UInt32 channel = 0; channel < count && channel < mPeak.size(); ++channel) {
        out[channel].mPeakPower = Decibels(mPeak[channel]);
        // Root mean square: squares adding up to 1.0 over 4 frames give 0.5, about -6 dB.
        out[channel].mAveragePower = Decibels(mFrames > 0 ? std::sqrt(mSquares[channel] / double(mFrames)) : 0);
        mPeak[channel] = 0;
        mSquares[channel] = 0;
    }
    mFrames = 0;
}
