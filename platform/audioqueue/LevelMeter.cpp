#include "audioqueue/LevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

UInt32 Big(const UInt8* p, int bytes)
{
    UInt32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

UInt32 Little(const UInt8* p, int bytes)
{
    UInt32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

// The value of a two's complement number of bits bits, as a fraction of
// full scale.
float Signed(UInt32 value, int bits)
{
    const UInt32 sign = UInt32(1) << (bits - 1);
    const UInt32 mask = bits == 32 ? 0xFFFFFFFFu : (UInt32(1) << bits) - 1;
    value &= mask;
    const double number = (value & sign) ? double(value) - double(mask) - 1.0 : double(value);
    return float(number / double(sign));
}

float FloatFromBits(UInt32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// G.711, to 14 (mu-law) and 13 (A-law) bit magnitudes scaled to full scale.
float ULawValue(UInt8 byte)
{
    byte = UInt8(~byte);
    const int exponent = (byte >> 4) & 7;
    const int magnitude = ((((byte & 0x0F) << 3) + 0x84) << exponent) - 0x84;
    return float((byte & 0x80) ? -magnitude : magnitude) / 32768.0f;
}

float ALawValue(UInt8 byte)
{
    byte ^= 0x55;
    const int exponent = (byte >> 4) & 7;
    int magnitude = (byte & 0x0F) << 4;
    magnitude = exponent == 0 ? magnitude + 8 : (magnitude + 0x108) << (exponent - 1);
    return float((byte & 0x80) ? magnitude : -magnitude) / 32768.0f;
}

float Decibels(double level)
{
    return level > 0 ? float(20.0 * std::log10(level)) : -std::numeric_limits<float>::infinity();
}

}  // namespace

float DeviceSampleValue(DeviceSample sample, const UInt8* p)
{
    switch (sample) {
    case DeviceSample::U8: return (float(p[0]) - 128.0f) / 128.0f;
    case DeviceSample::S16LE: return Signed(Little(p, 2), 16);
    case DeviceSample::S16BE: return Signed(Big(p, 2), 16);
    case DeviceSample::S24LE: return Signed(Little(p, 3), 24);
    case DeviceSample::S24BE: return Signed(Big(p, 3), 24);
    case DeviceSample::S24In32LE: return Signed(Little(p, 4), 24);
    case DeviceSample::S24In32BE: return Signed(Big(p, 4), 24);
    case DeviceSample::S32LE: return Signed(Little(p, 4), 32);
    case DeviceSample::S32BE: return Signed(Big(p, 4), 32);
    case DeviceSample::Float32LE: return FloatFromBits(Little(p, 4));
    case DeviceSample::Float32BE: return FloatFromBits(Big(p, 4));
    case DeviceSample::ULaw: return ULawValue(p[0]);
    case DeviceSample::ALaw: return ALawValue(p[0]);
    }
    return 0;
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
        out[channel].mAveragePower = Decibels(mFrames > 0 ? std::sqrt(mSquares[channel] / double(mFrames)) : 0);
        mPeak[channel] = 0;
        mSquares[channel] = 0;
    }
    mFrames = 0;
}
