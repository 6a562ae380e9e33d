#include "audioqueue/SampleGain.h"

#include <cmath>
#include <cstdint>
#include <cstring>

float GainForVolume(float volume)
{
    if (std::isnan(volume))
        return 1.0f;
    if (volume <= 0)
        return 0.0f;
    return volume < kMaximumGain ? volume : kMaximumGain;
}

namespace {

template <typename T>
T Saturate(double value, double low, double high)
{
    if (value <= low)
        return T(low);
    if (value >= high)
        return T(high);
    return T(std::lrint(value));
}

uint32_t Load(const unsigned char* p, int bytes, bool big)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint32_t(p[big ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
    return value;
}

void Store(unsigned char* p, int bytes, bool big, uint32_t value)
{
    for (int i = 0; i < bytes; ++i)
        p[big ? i : bytes - 1 - i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

// Signed integers of `bits` bits held in `bytes`-byte words.
void ScaleInteger(unsigned char* p, size_t bytes, int word, int bits, bool big, float gain)
{
    const double high = std::ldexp(1.0, bits - 1) - 1;
    const double low = -std::ldexp(1.0, bits - 1);
    const int shift = 32 - bits;
    for (size_t i = 0; i + word <= bytes; i += word) {
        uint32_t raw = Load(p + i, word, big);
        int32_t value = int32_t(raw << shift) >> shift;  // sign-extend from `bits`
        int32_t scaled = Saturate<int32_t>(double(value) * gain, low, high);
        uint32_t out = uint32_t(scaled) & (bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1));
        if (word == 4 && bits == 24)
            out |= raw & 0xFF000000u;  // the unused high byte stays
        Store(p + i, word, big, out);
    }
}

void ScaleFloat(unsigned char* p, size_t bytes, bool big, float gain)
{
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        uint32_t raw = Load(p + i, 4, big);
        float value;
        std::memcpy(&value, &raw, 4);
        value *= gain;
        if (value > 1.0f)
            value = 1.0f;
        if (value < -1.0f)
            value = -1.0f;
        std::memcpy(&raw, &value, 4);
        Store(p + i, 4, big, raw);
    }
}

}  // namespace

int ULawToLinear(unsigned char code)
{
    const int u = ~code & 0xFF;
    const int exponent = (u >> 4) & 7;
    const int magnitude = ((((u & 0x0F) << 3) + 0x84) << exponent) - 0x84;
    return (u & 0x80) ? -magnitude : magnitude;
}

unsigned char LinearToULaw(int sample)
{
    int sign = 0;
    if (sample < 0) {
        sign = 0x80;
        sample = -sample;
    }
    if (sample > 32635)
        sample = 32635;
    sample += 0x84;
    int exponent = 7;
    for (int mask = 0x4000; !(sample & mask) && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (sample >> (exponent + 3)) & 0x0F;
    return static_cast<unsigned char>(~(sign | (exponent << 4) | mantissa));
}

int ALawToLinear(unsigned char code)
{
    const int a = code ^ 0x55;
    int magnitude = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0)
        magnitude += 8;
    else
        magnitude = (magnitude + 0x108) << (segment - 1);
    return (a & 0x80) ? magnitude : -magnitude;
}

unsigned char LinearToALaw(int sample)
{
    int value = sample >> 3;
    int mask;
    if (value >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        value = -value - 1;
    }
    int segment = 0;
    while (segment < 8 && value > (0x20 << segment) - 1)
        ++segment;
    if (segment >= 8)
        return static_cast<unsigned char>(0x7F ^ mask);
    int code = segment << 4;
    code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<unsigned char>(code ^ mask);
}

void SampleGain::BuildTable(DeviceSample sample, float gain)
{
    const bool ulaw = sample == DeviceSample::ULaw;
    for (int code = 0; code < 256; ++code) {
        const int linear =
            ulaw ? ULawToLinear(static_cast<unsigned char>(code)) : ALawToLinear(static_cast<unsigned char>(code));
        const int scaled = Saturate<int>(double(linear) * gain, -32768, 32767);
        mTable[code] = ulaw ? LinearToULaw(scaled) : LinearToALaw(scaled);
    }
    mTableSample = sample;
    mTableGain = gain;
}

void SampleGain::Apply(DeviceSample sample, void* data, size_t bytes, float gain)
{
    if (gain == 1.0f)
        return;
    auto* p = static_cast<unsigned char*>(data);
    switch (sample) {
    case DeviceSample::U8:
        for (size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<unsigned char>(Saturate<int>((p[i] - 128.0) * gain, -128, 127) + 128);
        break;
    case DeviceSample::S16LE: ScaleInteger(p, bytes, 2, 16, false, gain); break;
    case DeviceSample::S16BE: ScaleInteger(p, bytes, 2, 16, true, gain); break;
    case DeviceSample::S24LE: ScaleInteger(p, bytes, 3, 24, false, gain); break;
    case DeviceSample::S24BE: ScaleInteger(p, bytes, 3, 24, true, gain); break;
    case DeviceSample::S24In32LE: ScaleInteger(p, bytes, 4, 24, false, gain); break;
    case DeviceSample::S24In32BE: ScaleInteger(p, bytes, 4, 24, true, gain); break;
    case DeviceSample::S32LE: ScaleInteger(p, bytes, 4, 32, false, gain); break;
    case DeviceSample::S32BE: ScaleInteger(p, bytes, 4, 32, true, gain); break;
    case DeviceSample::Float32LE: ScaleFloat(p, bytes, false, gain); break;
    case DeviceSample::Float32BE: ScaleFloat(p, bytes, true, gain); break;
    case DeviceSample::ULaw:
    case DeviceSample::ALaw:
        if (mTableSample != sample || mTableGain != gain)
            BuildTable(sample, gain);
        for (size_t i = 0; i < bytes; ++i)
            p[i] = mTable[p[i]];
        break;
    }
}
