/*
 * Three tables of cases drive this code: text turned into a sample depth, a depth and file type
 * turned into a linear PCM format, and a depth written into the format of an encoder. Each table
 * has a case struct, a printer that names the case in failure messages, and one parameterized test
 * that runs once per row. Nothing is shared between rows, and no audio or file is touched: each
 * test fills a fresh variable, makes one call and compares the fields. A new depth or file type
 * needs a row here.
 */
#include <gtest/gtest.h>

#include "SampleDepth.h"

namespace {

// A refused row fills bits and isFloat with 0 and false, which the test does not read.
struct ParseCase {
    const char* text;
    bool parses;
    UInt32 bits;
    bool isFloat;
};

// The quotes make the empty text and the leading space of " 24" visible in a failure message.
std::ostream& operator<<(std::ostream& out, const ParseCase& c) { return out << "'" << c.text << "'"; }

class SampleDepthText : public testing::TestWithParam<ParseCase> {};

TEST_P(SampleDepthText, IsOneOfTheDepthsOrNothing)
{
    const ParseCase& c = GetParam();
    // Starts from a depth that matches no row, so a parser that returned true without writing the
    // result would fail: 7 is no expected bit count.
    SampleDepth depth{7, true};
    EXPECT_EQ(ParseSampleDepth(c.text, &depth), c.parses);
    // After a refusal the content of depth is left unchecked, so callers can't take from here that
    // it stays as it was.
    if (c.parses) {
        EXPECT_EQ(depth.bits, c.bits);
        EXPECT_EQ(depth.isFloat, c.isFloat);
    }
}

// The whole text has to match one of five words. The refused rows are near misses: a leading zero,
// a suffix, a space, a sign, a capital, and plausible numbers such as 12, 20 and 64.
INSTANTIATE_TEST_SUITE_P(Table, SampleDepthText,
                         testing::Values(ParseCase{"8", true, 8, false}, ParseCase{"16", true, 16, false},
                                         ParseCase{"24", true, 24, false}, ParseCase{"32", true, 32, false},
                                         ParseCase{"float", true, 32, true}, ParseCase{"", false, 0, false},
                                         ParseCase{"0", false, 0, false}, ParseCase{"12", false, 0, false},
                                         ParseCase{"20", false, 0, false}, ParseCase{"64", false, 0, false},
                                         ParseCase{"024", false, 0, false}, ParseCase{"24bit", false, 0, false},
                                         ParseCase{" 24", false, 0, false}, ParseCase{"-16", false, 0, false},
                                         ParseCase{"Float", false, 0, false}, ParseCase{"f32", false, 0, false}));

constexpr AudioFormatFlags kSignedPacked = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
constexpr AudioFormatFlags kFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
// Added to the other two where big-endian is expected; little-endian has no flag of its own and
// shows as this bit being absent.
constexpr AudioFormatFlags kBig = kAudioFormatFlagIsBigEndian;

struct LinearCase {
    const char* name;
    AudioFileTypeID fileType;
    SampleDepth depth;
    // The complete flag word, compared for equality, so a stray extra bit fails as much as a
    // missing one.
    AudioFormatFlags flags;
};

std::ostream& operator<<(std::ostream& out, const LinearCase& c) { return out << c.name; }

class LinearPcmDepth : public testing::TestWithParam<LinearCase> {};

// Little-endian where the type has that variant, with its signedness;
// big-endian otherwise, which the file refuses where the type has none.
TEST_P(LinearPcmDepth, TakesTheTypesVariant)
{
    const LinearCase& c = GetParam();
    AudioStreamBasicDescription format{};
    format.mSampleRate = 44100;
    // Three channels rather than two, so a frame size worked out for stereo would show. Rate and
    // channel count are set before the call because it builds on them, and both must come out
    // unchanged.
    format.mChannelsPerFrame = 3;
    SetLinearPcmFormat(format, c.fileType, c.depth);
    EXPECT_EQ(format.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(format.mFormatFlags, c.flags);
    EXPECT_EQ(format.mBitsPerChannel, c.depth.bits);
    // Evaluated from left to right: 24 bits give 3 bytes per sample and 9 per frame, 16 bits give
    // 6 per frame.
    EXPECT_EQ(format.mBytesPerFrame, c.depth.bits / 8 * 3);
    // In linear PCM a packet is one frame, so both sizes agree.
    EXPECT_EQ(format.mBytesPerPacket, format.mBytesPerFrame);
    EXPECT_EQ(format.mFramesPerPacket, 1u);
    EXPECT_EQ(format.mChannelsPerFrame, 3u);
    EXPECT_EQ(format.mSampleRate, 44100);
}

// Eight-bit samples are unsigned in WAVE but signed in CAF and AIFF, and carry no big-endian flag
// even in AIFF, as a single byte has no order. AIFC is little-endian for 16-bit integers yet
// big-endian for float.
INSTANTIATE_TEST_SUITE_P(
    Table, LinearPcmDepth,
    testing::Values(LinearCase{"Caf16", kAudioFileCAFType, {16, false}, kSignedPacked},
                    LinearCase{"Wave16", kAudioFileWAVEType, {16, false}, kSignedPacked},
                    LinearCase{"Aiff16", kAudioFileAIFFType, {16, false}, kSignedPacked | kBig},
                    LinearCase{"Aifc16", kAudioFileAIFCType, {16, false}, kSignedPacked},
                    LinearCase{"Next16", kAudioFileNextType, {16, false}, kSignedPacked | kBig},
                    LinearCase{"Wave8IsUnsigned", kAudioFileWAVEType, {8, false}, kAudioFormatFlagIsPacked},
                    LinearCase{"Caf8IsSigned", kAudioFileCAFType, {8, false}, kSignedPacked},
                    LinearCase{"Aiff8IsSigned", kAudioFileAIFFType, {8, false}, kSignedPacked},
                    LinearCase{"Caf24", kAudioFileCAFType, {24, false}, kSignedPacked},
                    LinearCase{"Wave24", kAudioFileWAVEType, {24, false}, kSignedPacked},
                    LinearCase{"Aiff24", kAudioFileAIFFType, {24, false}, kSignedPacked | kBig},
                    LinearCase{"Wave32", kAudioFileWAVEType, {32, false}, kSignedPacked},
                    LinearCase{"Next32", kAudioFileNextType, {32, false}, kSignedPacked | kBig},
                    LinearCase{"CafFloat", kAudioFileCAFType, {32, true}, kFloatPacked},
                    LinearCase{"WaveFloat", kAudioFileWAVEType, {32, true}, kFloatPacked},
                    LinearCase{"AifcFloat", kAudioFileAIFCType, {32, true}, kFloatPacked | kBig},
                    LinearCase{"AiffHasNoFloat", kAudioFileAIFFType, {32, true}, kFloatPacked | kBig},
                    LinearCase{"NoVariantsToBeHad", kAudioFileFLACType, {24, false}, kSignedPacked}),
    [](const testing::TestParamInfo<LinearCase>& test) { return std::string(test.param.name); });

// A row expects the depth in one place at most: the 24-bit source flag or mBitsPerChannel. Both
// stay 0 for the 16-bit rows.
struct EncodedCase {
    const char* name;
    AudioFormatID formatID;
    SampleDepth depth;
    AudioFormatFlags flags;
    UInt32 bitsPerChannel;
};

std::ostream& operator<<(std::ostream& out, const EncodedCase& c) { return out << c.name; }

class EncodedDepth : public testing::TestWithParam<EncodedCase> {};

TEST_P(EncodedDepth, IsTheSourceDepthCodeOrBitsPerChannel)
{
    const EncodedCase& c = GetParam();
    AudioStreamBasicDescription format{};
    format.mFormatID = c.formatID;
    SetEncodedDepth(format, c.depth);
    EXPECT_EQ(format.mFormatFlags, c.flags);
    EXPECT_EQ(format.mBitsPerChannel, c.bitsPerChannel);
    // An encoded format has no fixed frame size, so setting the depth must leave this field at 0.
    EXPECT_EQ(format.mBytesPerFrame, 0u);
}

// 24 bits become the flag for FLAC and ALAC, but plain mBitsPerChannel for AAC. Float leaves no
// trace of its own: FlacFloat ends as 32 bits without flags, just as the integer Alac32 does.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodedDepth,
    testing::Values(EncodedCase{"Flac16IsTheDefault", kAudioFormatFLAC, {16, false}, 0, 0},
                    EncodedCase{"Aac16IsTheDefault", kAudioFormatMPEG4AAC, {16, false}, 0, 0},
                    EncodedCase{"Flac24", kAudioFormatFLAC, {24, false}, kALACFormatFlag_24BitSourceData, 0},
                    EncodedCase{"Alac24", kAudioFormatALAC, {24, false}, kALACFormatFlag_24BitSourceData, 0},
                    EncodedCase{"Alac32", kAudioFormatALAC, {32, false}, 0, 32},
                    EncodedCase{"FlacFloat", kAudioFormatFLAC, {32, true}, 0, 32},
                    EncodedCase{"Flac8", kAudioFormatFLAC, {8, false}, 0, 8},
                    EncodedCase{"Aac24", kAudioFormatMPEG4AAC, {24, false}, 0, 24},
                    EncodedCase{"Ulaw8", kAudioFormatULaw, {8, false}, 0, 8}),
    [](const testing::TestParamInfo<EncodedCase>& test) { return std::string(test.param.name); });

}  // namespace
