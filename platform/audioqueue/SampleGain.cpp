/*
 * Samples are scaled in place by one of two paths: linear layouts are read, multiplied and written
 * back one by one, while G.711 codes are replaced through a 256-entry table. The table is kept
 * between calls and rebuilt when the layout or gain differs, so calls on one SampleGain must not
 * overlap.
 */
#include "audioqueue/SampleGain.h"

#include <algorithm>
#include <cmath>

#include "audioformat/PcmSample.h"
#include "audioqueue/DeviceSampleLayout.h"
#include "audioqueue/G711.h"

float GainForVolume(float volume)
{
    // NaN fails both comparisons below, so without this test it would come out as the maximum
    // gain.
    if (std::isnan(volume))
        return 1.0f;
    if (volume <= 0)
        return 0.0f;
    return volume < kMaximumGain ? volume : kMaximumGain;
}

namespace {

// The limits are tested before rounding, so lrint only sees values in range.
template <typename T>
T Saturate(double value, double low, double high)
{
    if (value <= low)
        return T(low);
    if (value >= high)
        return T(high);
    return T(std::lrint(value));
}

// Linear samples through the PCM reader and writer. Floats are clipped to
// full scale; 24 bits in a 4-byte word keep the word's unused high byte.
void ScaleLinear(const PcmLayout& layout, unsigned char* p, size_t bytes, float gain)
{
    const size_t word = layout.bytesPerSample;
    const bool keepsHighByte = word == 4 && layout.validBits == 24;
    for (size_t i = 0; i + word <= bytes; i += word) {
        double value = ReadPcmSample(layout, p + i) * double(gain);
        if (layout.isFloat)
            value = std::clamp(value, -1.0, 1.0);
        // Saved before the write, which covers the whole word. The high byte is at index 0 in
        // big-endian words and 3 in little-endian ones.
        const unsigned char high = p[i + (layout.bigEndian ? 0 : word - 1)];
        WritePcmSample(layout, p + i, value);
        if (keepsHighByte)
            p[i + (layout.bigEndian ? 0 : word - 1)] = high;
    }
}

}  // namespace

void SampleGain::BuildTable(DeviceSample sample, float gain)
{
    const bool ulaw = sample == DeviceSample::ULaw;
    for (int code = 0; code < 256; ++code) {
        const int linear =
            ulaw ? ULawToLinear(static_cast<unsigned char>(code)) : ALawToLinear(static_cast<unsigned char>(code));
        // At gain 2, a code for about 20000 scales to 40000 and is held at 32767 before encoding.
        const int scaled = Saturate<int>(double(linear) * gain, -32768, 32767);
        mTable[code] = ulaw ? LinearToULaw(scaled) : LinearToALaw(scaled);
    }
    // The key Apply compares; the initial gain of -1 matches no result of GainForVolume, so the
    // first use builds the table.
    mTableSample = sample;
    mTableGain = gain;
}

void SampleGain::Apply(DeviceSample sample, void* data, size_t bytes, float gain)
{
    if (gain == 1.0f)
        return;
    auto* p = static_cast<unsigned char*>(data);
    PcmLayout layout;
    if (PcmLayoutForDeviceSample(sample, &layout)) {
        ScaleLinear(layout, p, bytes, gain);
        return;
    }
    // G.711 codes, through a table for the gain.
    if (mTableSample != sample || mTableGain != gain)
        BuildTable(sample, gain);
    for (size_t i = 0; i < bytes; ++i)
        p[i] = mTable[p[i]];
}
