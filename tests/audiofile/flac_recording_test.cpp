// A FLAC recording written the way the recorder writes it (the encoder's
// first cookie, packets in pieces, its final cookie, close) is a file the
// FLAC tools find sound: every frame's checksum and the MD5 of the samples
// check, STREAMINFO states the length and shape, and ffmpeg decodes it
// without a complaint, sample for sample.
#include "AudioFileTestSupport.h"
#include "EncodedSignal.h"
#include "FfmpegReference.h"

namespace {

// Encodes a generated signal as FLAC, writes it through the audio file calls and lets outside
// tools judge the result. The same signal is also made as plain PCM, from which the expected
// length and MD5 are taken, so the test first requires both forms to hold equal samples.
// WriteRecording reports trouble through fatal assertions, which its caller must check before
// running a tool. The metadata checks compare text, with Metaflac and Md5Hex bringing both sides
// to the same form.
struct FlacRow {
    UInt32 bits;
    UInt32 channels;
    double rate;
};

void PrintTo(const FlacRow& row, std::ostream* os)
{
    *os << row.bits << " bits, " << row.channels << " ch, " << row.rate << " Hz";
}

// The test maps 24 bits to depth code 3 and every other depth to 0, so a row with a new depth
// needs a change there too.
const FlacRow kFlacRows[] = {
    {16, 2, 44100}, {24, 2, 48000}, {16, 1, 8000}, {24, 6, 96000}, {16, 8, 44100},
};

void WriteRecording(const std::string& path, const Encoded& enc)
{
    Url url(path);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileFLACType, &enc.format, kAudioFileFlags_EraseFile, &file), 0);
    // The first cookie, as the encoder gives it before any packet: no
    // length, no checksum.
    std::vector<UInt8> first = enc.cookie;
    ASSERT_EQ(first.size(), 34u);
    // The 36-bit sample count starts in the low half of byte 13. The high half belongs to the bit
    // depth and must stay: for 24 bits, stored as 23, it is 7.
    first[13] &= 0xF0;
    // Bytes 14 to 17 are the rest of the sample count and 18 to 33 the MD5. A count of zero means
    // unknown in FLAC.
    std::fill(first.begin() + 14, first.end(), 0);
    ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, UInt32(first.size()), first.data()), 0);
    const SInt64 packets = SInt64(enc.descriptions.size());
    // Seven packets would go out as 3, 3 and 1.
    for (SInt64 next = 0; next < packets;) {
        const UInt32 n = UInt32(std::min<SInt64>(3, packets - next));
        const SInt64 base = enc.descriptions[size_t(next)].mStartOffset;
        std::vector<AudioStreamPacketDescription> d(enc.descriptions.begin() + next,
                                                    enc.descriptions.begin() + next + n);
        // Offsets must count from the buffer handed over, not from the start of all the data: 900,
        // 1000 and 1150 become 0, 100 and 250.
        for (auto& x : d)
            x.mStartOffset -= base;
        UInt32 count = n;
        // The byte count is the end of the last packet: offset 250 with a size of 120 gives 370.
        ASSERT_EQ(AudioFileWritePackets(file, false, UInt32(d.back().mStartOffset + d.back().mDataByteSize), d.data(),
                                        next, &count, enc.data.data() + base),
                  0);
        ASSERT_EQ(count, n);
        next += n;
    }
    // Has to come before the close, while the file handle is still valid, and brings the real
    // length and MD5.
    ASSERT_EQ(
        AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, UInt32(enc.cookie.size()), enc.cookie.data()), 0);
    ASSERT_EQ(AudioFileClose(file), 0);
}

// Tool output ends in a line break, which would spoil an exact comparison.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string Metaflac(const std::string& option, const std::string& path)
{
    std::string out;
    EXPECT_TRUE(RunCommand("metaflac " + option + " '" + path + "'", &out)) << option;
    return Trimmed(out);
}

std::string Md5Hex(const std::vector<UInt8>& bytes)
{
    std::string hex;
    // High half first, in lower case as metaflac prints it: 0x3A becomes "3a".
    for (UInt8 b : ReferenceMd5(bytes.data(), bytes.size())) {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

class FlacRecording : public ::testing::TestWithParam<FlacRow> {};

TEST_P(FlacRecording, TheFlacToolsFindItSound)
{
    const FlacRow& row = GetParam();
    Encoded enc;
    ASSERT_EQ(EncodeSignal(kAudioFormatFLAC, row.rate, row.channels, row.bits == 24 ? 3 : 0, 0.7, &enc), 0);
    // The same signal as the little-endian PCM whose MD5 FLAC states.
    const AudioStreamBasicDescription pcm =
        PackedPcmFormat(row.rate, row.channels, row.bits, kAudioFormatFlagIsSignedInteger);
    const UInt32 frames = UInt32(row.rate * 0.7);
    std::vector<UInt8> bytes;
    std::vector<double> asDoubles;
    MakePcm(pcm, frames, &bytes, &asDoubles);
    // Without this, a difference in the generated signal or its length would look like a wrong MD5
    // in the file.
    ASSERT_EQ(asDoubles, enc.input);

    TemporaryDirectory dir;
    const std::string path = dir.file("take.flac");
    WriteRecording(path, enc);
    // A fatal assertion leaves only the function it stands in, so the test must stop here itself.
    if (HasFatalFailure())
        return;

    std::string out;
    EXPECT_TRUE(RunCommand("flac --test --silent '" + path + "'")) << "frame or MD5 checksum wrong";
    EXPECT_EQ(Metaflac("--show-total-samples", path), std::to_string(frames));
    EXPECT_EQ(Metaflac("--show-md5sum", path), Md5Hex(bytes));
    EXPECT_EQ(Metaflac("--show-sample-rate", path), std::to_string(UInt32(row.rate)));
    EXPECT_EQ(Metaflac("--show-channels", path), std::to_string(row.channels));
    EXPECT_EQ(Metaflac("--show-bps", path), std::to_string(row.bits));
    // FLAC leaves the last block out of the minimum, so both sizes are equal even when the
    // recording ends in a shorter packet.
    EXPECT_EQ(Metaflac("--show-min-blocksize", path), std::to_string(enc.format.mFramesPerPacket));
    EXPECT_EQ(Metaflac("--show-max-blocksize", path), std::to_string(enc.format.mFramesPerPacket));

    // Error messages go to stderr, which is merged into the captured output so that an empty
    // string proves there were none.
    EXPECT_TRUE(RunCommand("(ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1)", &out));
    EXPECT_EQ(out, "") << "ffmpeg's complaints";
    // Compared inside EXPECT_TRUE so that a mismatch does not print the sample lists.
    EXPECT_TRUE(FfmpegDecode(path) == enc.input);
}

INSTANTIATE_TEST_SUITE_P(AudioFileFlac, FlacRecording, ::testing::ValuesIn(kFlacRows),
                         [](const ::testing::TestParamInfo<FlacRow>& test) {
                             return std::to_string(test.param.bits) + "bit_" + std::to_string(test.param.channels) +
                                    "ch_" + std::to_string(int(test.param.rate));
                         });

}  // namespace
