/*
 * Checks how raw device samples become levels. A table of byte patterns, run through one
 * parameterized test, pins down the scaling of DeviceSampleValue for integer, float and companded
 * samples; a separate test feeds interleaved frames to a LevelMeter and reads peak and average
 * power in decibels per channel. The meter is configured before it measures, and taking the levels
 * starts a new measurement.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audioqueue/LevelMeter.h"

namespace {

// One row of the table: the bytes as they lie in memory, lowest address first, and the value
// expected from them.
struct SampleCase {
    const char* name;
    DeviceSample sample;
    std::vector<UInt8> bytes;  // one sample
    float value;
};

// gtest prints the parameter of a failing case through this, so the row's name appears in place of
// its raw bytes.
std::ostream& operator<<(std::ostream& out, const SampleCase& c) { return out << c.name; }

class SampleValue : public testing::TestWithParam<SampleCase> {};

TEST_P(SampleValue, IsTheFractionOfFullScale)
{
    EXPECT_NEAR(DeviceSampleValue(GetParam().sample, GetParam().bytes.data()), GetParam().value, 1e-4);
}

// Full scale is the magnitude of the most negative integer, so S16 0x4000 is 16384 / 32768 = 0.5.
// U8 is centred on 128: 0xC0 is (192 - 128) / 128 = 0.5.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleValue,
    testing::Values(SampleCase{"U8Half", DeviceSample::U8, {0xC0}, 0.5f},
                    SampleCase{"U8Bottom", DeviceSample::U8, {0x00}, -1.0f},
                    SampleCase{"S16LEHalf", DeviceSample::S16LE, {0x00, 0x40}, 0.5f},
                    SampleCase{"S16LENegativeFull", DeviceSample::S16LE, {0x00, 0x80}, -1.0f},
                    SampleCase{"S16BEQuarter", DeviceSample::S16BE, {0x20, 0x00}, 0.25f},
                    SampleCase{"S16BEMinusOne", DeviceSample::S16BE, {0xFF, 0xFF}, -1.0f / 32768},
                    SampleCase{"S24LEHalf", DeviceSample::S24LE, {0x00, 0x00, 0x40}, 0.5f},
                    SampleCase{"S24BENegativeHalf", DeviceSample::S24BE, {0xC0, 0x00, 0x00}, -0.5f},
                    SampleCase{"S24In32LEIgnoresTheTopByte", DeviceSample::S24In32LE, {0x00, 0x00, 0xC0, 0x00}, -0.5f},
                    SampleCase{"S24In32BE", DeviceSample::S24In32BE, {0x00, 0x40, 0x00, 0x00}, 0.5f},
                    SampleCase{"S32LENegativeFull", DeviceSample::S32LE, {0x00, 0x00, 0x00, 0x80}, -1.0f},
                    SampleCase{"S32BEHalf", DeviceSample::S32BE, {0x40, 0x00, 0x00, 0x00}, 0.5f},
                    SampleCase{"Float32LEHalf", DeviceSample::Float32LE, {0x00, 0x00, 0x00, 0x3F}, 0.5f},
                    SampleCase{"Float32BENegativeQuarter", DeviceSample::Float32BE, {0xBE, 0x80, 0x00, 0x00}, -0.25f},
                    SampleCase{"ULawSilence", DeviceSample::ULaw, {0xFF}, 0.0f},
                    SampleCase{"ULawLoudestPositive", DeviceSample::ULaw, {0x80}, 32124.0f / 32768},
                    SampleCase{"ULawLoudestNegative", DeviceSample::ULaw, {0x00}, -32124.0f / 32768},
                    SampleCase{"ALawSmallestPositive", DeviceSample::ALaw, {0xD5}, 8.0f / 32768},
                    SampleCase{"ALawLoudestPositive", DeviceSample::ALaw, {0xAA}, 32256.0f / 32768},
                    SampleCase{"ALawLoudestNegative", DeviceSample::ALaw, {0x2A}, -32256.0f / 32768}),
    [](const testing::TestParamInfo<SampleCase>& test) { return std::string(test.param.name); });

TEST(LevelMeter, PeakAndAveragePerChannelThenStartsOver)
{
    LevelMeter meter;
    meter.Configure(DeviceSample::S16LE, 3);
    // Left a square wave at half scale, middle silent, right one full-scale
    // negative sample among zeros.
    const int16_t frames[] = {16384, 0, 0, -16384, 0, -32768, 16384, 0, 0, -16384, 0, 0};
    // The size is in bytes: 12 samples of 2 bytes, which make four frames of three channels.
    meter.Measure(frames, sizeof frames);
    AudioQueueLevelMeterState levels[3];
    meter.Take(levels, 3);
    // 20 * log10(0.5) is -6.0206; a square wave has the same average as peak.
    EXPECT_NEAR(levels[0].mPeakPower, -6.0206, 1e-3);
    EXPECT_NEAR(levels[0].mAveragePower, -6.0206, 1e-3);
    // Silence has no finite level in decibels and reads as minus infinity.
    EXPECT_TRUE(std::isinf(levels[1].mPeakPower) && levels[1].mPeakPower < 0);
    EXPECT_NEAR(levels[2].mPeakPower, 0.0, 1e-6);
    EXPECT_NEAR(levels[2].mAveragePower, -6.0206, 1e-3);  // sqrt(1/4)

    const int16_t quiet[] = {0, 3277, 0};
    // 3277 / 32768 is about 0.1, or -20 dB.
    meter.Measure(quiet, sizeof quiet);
    meter.Take(levels, 3);
    EXPECT_TRUE(std::isinf(levels[0].mPeakPower)) << "what was taken is not measured again";
    EXPECT_NEAR(levels[1].mPeakPower, -20.0, 0.01);
}

}  // namespace
