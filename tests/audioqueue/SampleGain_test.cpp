/*
 * Checks how a volume becomes a gain and how that gain is applied in place to raw device samples,
 * then checks the G.711 conversions both ways. Each gain test fills a small buffer, passes its
 * size in bytes to Apply with a sample format, and compares the contents with values worked out by
 * hand. The inputs are chosen to land on rounding ties and beyond the range of the format.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "audioqueue/G711.h"
#include "audioqueue/SampleGain.h"

// Volumes above 1 amplify: 3 stays 3, and only larger ones such as 100 are capped at kMaximumGain.
// Negative volumes give silence and NaN gives unity gain.
TEST(GainForVolume, ClampsOutsideZeroToOne)
{
    struct Case {
        float volume;
        float gain;
    } cases[] = {
        {0.5f, 0.5f},
        {0.0f, 0.0f},
        {1.0f, 1.0f},
        {-2.0f, 0.0f},
        {3.0f, 3.0f},
        {100.0f, kMaximumGain},
        {std::numeric_limits<float>::infinity(), kMaximumGain},
        {-std::numeric_limits<float>::infinity(), 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GainForVolume(c.volume), c.gain) << c.volume;
}

TEST(SampleGain, Int16ScalesRoundsAndSaturates)
{
    int16_t samples[] = {1000, -1000, 32767, -32768, 3};
    SampleGain gain;
    gain.Apply(DeviceSample::S16LE, samples, sizeof samples, 0.5f);
    EXPECT_EQ(samples[0], 500);
    EXPECT_EQ(samples[1], -500);
    EXPECT_EQ(samples[2], 16384);  // 16383.5 rounds to even
    EXPECT_EQ(samples[3], -16384);
    // 3 * 0.5 is 1.5, another tie that goes to the even neighbour.
    EXPECT_EQ(samples[4], 2);
    int16_t loud[] = {20000, -20000, 100};
    gain.Apply(DeviceSample::S16LE, loud, sizeof loud, 4.0f);
    // 20000 * 4 is 80000, which must stop at the limit instead of wrapping round.
    EXPECT_EQ(loud[0], 32767);
    EXPECT_EQ(loud[1], -32768);
    EXPECT_EQ(loud[2], 400);
}

TEST(SampleGain, BigEndianAnd24Bit)
{
    unsigned char be16[] = {0x10, 0x00};  // 4096
    SampleGain gain;
    gain.Apply(DeviceSample::S16BE, be16, 2, 0.25f);
    // 4096 * 0.25 is 1024, or 0x0400, with the high byte first.
    EXPECT_EQ(be16[0], 0x04);
    EXPECT_EQ(be16[1], 0x00);
    unsigned char le24[] = {0x00, 0x00, 0x80};  // -8388608
    gain.Apply(DeviceSample::S24LE, le24, 3, 0.5f);
    EXPECT_EQ(le24[0], 0x00);
    EXPECT_EQ(le24[1], 0x00);
    EXPECT_EQ(le24[2], 0xC0);  // -4194304
    int32_t s32[] = {2000000000, -2000000000};
    gain.Apply(DeviceSample::S32LE, s32, sizeof s32, 2.0f);
    // Doubling gives 4000000000, past the 32-bit limit of 2147483647.
    EXPECT_EQ(s32[0], INT32_MAX);
    EXPECT_EQ(s32[1], INT32_MIN);
}

TEST(SampleGain, UnsignedEightBitAroundMidpoint)
{
    unsigned char u8[] = {128, 255, 0, 192};
    SampleGain gain;
    gain.Apply(DeviceSample::U8, u8, sizeof u8, 0.5f);
    EXPECT_EQ(u8[0], 128);
    EXPECT_EQ(u8[1], 192);  // 127 * 0.5 = 63.5 → 64
    // Silence is 128 in this format, so 0 means -128; halved that is -64, stored as 64.
    EXPECT_EQ(u8[2], 64);
    EXPECT_EQ(u8[3], 160);
}

TEST(SampleGain, FloatUntouchedAtOneClippedOtherwise)
{
    float samples[] = {0.5f, 1.5f, -3.0f};
    SampleGain gain;
    gain.Apply(DeviceSample::Float32LE, samples, sizeof samples, 1.0f);
    // Unity gain must leave even out-of-range floats alone; the next call doubles 1.5 to 3 and
    // clips it to 1.
    EXPECT_EQ(samples[1], 1.5f);
    gain.Apply(DeviceSample::Float32LE, samples, sizeof samples, 2.0f);
    EXPECT_EQ(samples[0], 1.0f);
    EXPECT_EQ(samples[1], 1.0f);
    EXPECT_EQ(samples[2], -1.0f);
}

TEST(G711, RoundTripsItsOwnCodes)
{
    for (int code = 0; code < 256; ++code) {
        // Both zero codes of mu-law decode to 0 and encode to 0xFF.
        if (code != 0x7F) {
            EXPECT_EQ(LinearToULaw(ULawToLinear(static_cast<unsigned char>(code))), code) << code;
        }
        EXPECT_EQ(LinearToALaw(ALawToLinear(static_cast<unsigned char>(code))), code) << code;
    }
    EXPECT_EQ(ULawToLinear(0xFF), 0);
    EXPECT_EQ(ULawToLinear(0x80), 32124);
    EXPECT_EQ(ALawToLinear(0xD5), 8);
    EXPECT_EQ(ALawToLinear(0xAA), 32256);
}

TEST(SampleGain, G711HalvesThroughItsTable)
{
    unsigned char codes[] = {LinearToULaw(8000), LinearToULaw(-16000)};
    SampleGain gain;
    gain.Apply(DeviceSample::ULaw, codes, 2, 0.5f);
    // The samples are quantised both before and after the gain, so the result is only near half.
    // Steps grow with the level, hence the wider tolerance for the louder sample.
    EXPECT_NEAR(ULawToLinear(codes[0]), 4000, 150);
    EXPECT_NEAR(ULawToLinear(codes[1]), -8000, 300);
    unsigned char alaw[] = {LinearToALaw(8000)};
    gain.Apply(DeviceSample::ALaw, alaw, 1, 0.0f);
    // A-law has no code for zero, so full attenuation ends at its smallest magnitude, 8, with
    // either sign.
    EXPECT_EQ(std::abs(ALawToLinear(alaw[0])), 8);
}
