/*
 * Checks the stream descriptions built from device sample kinds. Each kind is turned into a
 * description and back, which must give the same kind. For linear PCM the description is also
 * parsed into a layout, so the device code and the PCM parser have to agree on width, sign, byte
 * order and alignment. The two G.711 kinds are tested apart because they carry their own format
 * identifiers.
 */
#include <gtest/gtest.h>

#include "audioformat/PcmFormat.h"
#include "device/DeviceFormat.h"

namespace {

struct RecordCase {
    const char* name;
    DeviceSample sample;
    // How the sample converter reads the record.
    UInt32 bytesPerSample;
    // Smaller than the container for the S24In32 kinds, which keep 24 bits in 4 bytes.
    UInt32 validBits;
    bool isFloat;
    bool isSigned;
    bool bigEndian;
    // False when the valid bits sit at the low end of a wider container; samples that fill their
    // bytes count as aligned high.
    bool alignedHigh;
};

std::ostream& operator<<(std::ostream& out, const RecordCase& c) { return out << c.name; }

class SampleRecord : public testing::TestWithParam<RecordCase> {};

// What a queue hands an encoder as the device's samples: the layout the
// device delivers, and one that names that layout again.
TEST_P(SampleRecord, DescribesTheDeviceLayout)
{
    const RecordCase& c = GetParam();
    const AudioStreamBasicDescription record = DeviceSampleRecord(c.sample, 48000, 3);
    EXPECT_EQ(record.mSampleRate, 48000);
    EXPECT_EQ(record.mChannelsPerFrame, 3u);
    // A frame holds one sample per channel: 9 bytes for packed 24-bit samples, 12 when they sit in
    // 32 bits.
    EXPECT_EQ(record.mBytesPerFrame, 3 * c.bytesPerSample);

    // Starts as a kind that is not in the table, so a call that returned true without setting it
    // would fail the comparison.
    DeviceSample back = DeviceSample::ULaw;
    ASSERT_TRUE(DeviceSampleForFormat(record, &back));
    EXPECT_EQ(int(back), int(c.sample));

    PcmLayout layout;
    // Must succeed before the fields are read, since they describe the record only after a
    // successful parse.
    ASSERT_TRUE(LinearPcmLayoutFromFormat(record, &layout));
    EXPECT_EQ(layout.bytesPerSample, c.bytesPerSample);
    EXPECT_EQ(layout.validBits, c.validBits);
    EXPECT_EQ(layout.isFloat, c.isFloat);
    EXPECT_EQ(layout.isSigned, c.isSigned);
    EXPECT_EQ(layout.bigEndian, c.bigEndian);
    EXPECT_EQ(layout.alignedHigh, c.alignedHigh);
    EXPECT_FALSE(layout.nonInterleaved);
}

// Little- and big-endian rows differ in the byte order flag alone. Float rows expect isSigned to
// be false, although floats can hold negative values.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleRecord,
    testing::Values(RecordCase{"U8", DeviceSample::U8, 1, 8, false, false, false, true},
                    RecordCase{"S16LE", DeviceSample::S16LE, 2, 16, false, true, false, true},
                    RecordCase{"S16BE", DeviceSample::S16BE, 2, 16, false, true, true, true},
                    RecordCase{"S24LE", DeviceSample::S24LE, 3, 24, false, true, false, true},
                    RecordCase{"S24BE", DeviceSample::S24BE, 3, 24, false, true, true, true},
                    RecordCase{"S24In32LE", DeviceSample::S24In32LE, 4, 24, false, true, false, false},
                    RecordCase{"S24In32BE", DeviceSample::S24In32BE, 4, 24, false, true, true, false},
                    RecordCase{"S32LE", DeviceSample::S32LE, 4, 32, false, true, false, true},
                    RecordCase{"S32BE", DeviceSample::S32BE, 4, 32, false, true, true, true},
                    RecordCase{"Float32LE", DeviceSample::Float32LE, 4, 32, true, false, false, true},
                    RecordCase{"Float32BE", DeviceSample::Float32BE, 4, 32, true, false, true, true}),
    [](const testing::TestParamInfo<RecordCase>& test) { return std::string(test.param.name); });

TEST(SampleRecord, G711IsItsOwnFormat)
{
    for (DeviceSample sample : {DeviceSample::ULaw, DeviceSample::ALaw}) {
        const AudioStreamBasicDescription record = DeviceSampleRecord(sample, 8000, 2);
        EXPECT_EQ(record.mFormatID, sample == DeviceSample::ULaw ? kAudioFormatULaw : kAudioFormatALaw);
        // One byte per sample over two channels.
        EXPECT_EQ(record.mBytesPerFrame, 2u);
        // U8 is neither of the kinds looped over, so the result has to come from the call.
        DeviceSample back = DeviceSample::U8;
        ASSERT_TRUE(DeviceSampleForFormat(record, &back));
        EXPECT_EQ(int(back), int(sample));
    }
}

}  // namespace
