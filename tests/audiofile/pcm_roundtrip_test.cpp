// Linear PCM written through our calls in every type and variant that
// holds it, read back bit for bit by our reader, by ffmpeg and by SoX.
#include "AudioFileTestSupport.h"

namespace {

// Short names for the flags, so that one table row fits on a line.
constexpr AudioFormatFlags kSigned = kAudioFormatFlagIsSignedInteger;
constexpr AudioFormatFlags kFloat = kAudioFormatFlagIsFloat;
constexpr AudioFormatFlags kBig = kAudioFormatFlagIsBigEndian;

// One file to write and check. Type, bits, flags, rate and channels go to PackedPcmFormat and from
// there to the create call, while extension only names the file.
struct PcmRow {
    UInt32 type;
    const char* extension;
    UInt32 bits;
    AudioFormatFlags flags;
    double rate;
    UInt32 channels;
    const char* ffmpegCodec;  // what ffprobe must call it
};

void PrintTo(const PcmRow& row, std::ostream* os)
{
    *os << FourCCText(row.type) << " " << row.bits << " bits, flags " << row.flags;
}

// Each row needs a byte order its container can hold: the WAVE rows are little-endian and the AIFF
// rows wider than 8 bits are big-endian, while AIFC and CAF appear in both. The 8-bit WAVE row has
// flags 0 because WAVE stores 8-bit samples unsigned; the other 8-bit rows are signed.
const PcmRow kRows[] = {
    {kAudioFileWAVEType, "wav", 8, 0, 8000, 1, "pcm_u8"},
    {kAudioFileWAVEType, "wav", 16, kSigned, 44100, 2, "pcm_s16le"},
    {kAudioFileWAVEType, "wav", 24, kSigned, 48000, 2, "pcm_s24le"},
    {kAudioFileWAVEType, "wav", 32, kSigned, 22050, 1, "pcm_s32le"},
    {kAudioFileWAVEType, "wav", 32, kFloat, 44100, 6, "pcm_f32le"},
    {kAudioFileWAVEType, "wav", 64, kFloat, 96000, 2, "pcm_f64le"},
    {kAudioFileAIFFType, "aiff", 8, kSigned, 11025, 1, "pcm_s8"},
    {kAudioFileAIFFType, "aif", 16, kSigned | kBig, 44100, 2, "pcm_s16be"},
    {kAudioFileAIFFType, "aiff", 24, kSigned | kBig, 48000, 3, "pcm_s24be"},
    {kAudioFileAIFFType, "aiff", 32, kSigned | kBig, 32000, 1, "pcm_s32be"},
    {kAudioFileAIFCType, "aifc", 16, kSigned | kBig, 44100, 2, "pcm_s16be"},
    {kAudioFileAIFCType, "aifc", 16, kSigned, 44100, 2, "pcm_s16le"},
    {kAudioFileAIFCType, "aifc", 24, kSigned | kBig, 16000, 1, "pcm_s24be"},
    {kAudioFileAIFCType, "aifc", 32, kFloat | kBig, 44100, 2, "pcm_f32be"},
    {kAudioFileAIFCType, "aifc", 64, kFloat | kBig, 8000, 1, "pcm_f64be"},
    {kAudioFileNextType, "au", 8, kSigned, 8000, 1, "pcm_s8"},
    {kAudioFileNextType, "au", 16, kSigned | kBig, 44100, 2, "pcm_s16be"},
    {kAudioFileNextType, "snd", 24, kSigned | kBig, 48000, 2, "pcm_s24be"},
    {kAudioFileNextType, "au", 32, kSigned | kBig, 44100, 1, "pcm_s32be"},
    {kAudioFileNextType, "au", 32, kFloat | kBig, 44100, 2, "pcm_f32be"},
    {kAudioFileNextType, "au", 64, kFloat | kBig, 22050, 1, "pcm_f64be"},
    {kAudioFileCAFType, "caf", 16, kSigned, 44100, 2, "pcm_s16le"},
    {kAudioFileCAFType, "caf", 16, kSigned | kBig, 44100, 2, "pcm_s16be"},
    {kAudioFileCAFType, "caf", 24, kSigned, 48000, 1, "pcm_s24le"},
    {kAudioFileCAFType, "caf", 32, kFloat, 44100, 2, "pcm_f32le"},
    {kAudioFileCAFType, "caf", 64, kFloat | kBig, 8000, 1, "pcm_f64be"},
    {kAudioFileCAFType, "caf", 8, kSigned, 8000, 1, "pcm_s8"},
};

// Writes frames in uneven pieces, as a queue's buffers arrive.
void WritePcm(const std::string& path, UInt32 type, const AudioStreamBasicDescription& format,
              const std::vector<UInt8>& bytes)
{
    Url url(path);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(url, type, &format, kAudioFileFlags_EraseFile, &file), 0);
    // Whole frames only. With no bytes this is 0, the loop never runs, and the file is created and
    // closed without a single write.
    const UInt32 frames = UInt32(bytes.size() / format.mBytesPerFrame);
    // The pieces grow as 1, 20, 77, 248, 761, 2300 and so on, the last one clipped to what is
    // left. With 2401 frames the first five cover 1107 and the sixth shrinks to 1294.
    UInt32 done = 0, piece = 1;
    while (done < frames) {
        UInt32 count = std::min(piece, frames - done);
        // The call takes count by pointer and may change it, so the request is kept apart to tell
        // a short write from a full one.
        const UInt32 want = count;
        // A linear PCM packet is one frame, so done serves both as the first packet's index and,
        // times the frame size, as the offset into bytes. Packets of constant size need no
        // descriptions, hence the nullptr.
        ASSERT_EQ(AudioFileWritePackets(file, false, count * format.mBytesPerFrame, nullptr, done, &count,
                                        bytes.data() + size_t(done) * format.mBytesPerFrame),
                  0);
        ASSERT_EQ(count, want);
        done += count;
        piece = piece * 3 + 17;
    }
    ASSERT_EQ(AudioFileClose(file), 0);
}

// Holds no state: a test makes its own directory and file from its row, so tests can run in any
// order.
class PcmRoundTrip : public ::testing::TestWithParam<PcmRow> {};

TEST_P(PcmRoundTrip, OurReaderFfmpegAndSoxReadEveryFrame)
{
    const PcmRow& row = GetParam();
    TemporaryDirectory dir;
    const std::string path = dir.file("signal." + std::string(row.extension));
    const AudioStreamBasicDescription format = PackedPcmFormat(row.rate, row.channels, row.bits, row.flags);
    // At 8000 Hz this gives 2401 frames, which in an 8-bit mono row is 2401 bytes of sound.
    const UInt32 frames = UInt32(row.rate * 0.3) + 1;  // an odd count, for the chunk padding
    std::vector<UInt8> bytes;
    std::vector<double> expected;
    // Gives the same signal twice: as the bytes to write, and as the sample values ffmpeg must
    // decode from them.
    MakePcm(format, frames, &bytes, &expected);
    WritePcm(path, row.type, format, bytes);

    const PacketsRead read = ReadWholeFile(path, 1000);
    ASSERT_EQ(read.status, 0);
    // Compares all fields at once, the rate included. The struct is one double and eight 32-bit
    // integers with no padding between them, so memcmp sees no stray bytes.
    EXPECT_EQ(std::memcmp(&read.format, &format, sizeof(format)), 0)
        << "flags " << read.format.mFormatFlags << " bits " << read.format.mBitsPerChannel;
    EXPECT_EQ(read.upperBound, format.mBytesPerPacket);
    EXPECT_EQ(read.packets.size(), frames);
    // EXPECT_TRUE rather than EXPECT_EQ, so that a failure doesn't print thousands of bytes.
    EXPECT_TRUE(read.Joined() == bytes) << "every frame as written";
    EXPECT_TRUE(read.cookie.empty());

    EXPECT_EQ(ProbeStream(path, "codec_name"), row.ffmpegCodec);
    // Through int because std::to_string of a double would give "44100.000000", which ffprobe
    // doesn't print.
    EXPECT_EQ(ProbeStream(path, "sample_rate"), std::to_string(int(row.rate)));
    EXPECT_EQ(ProbeStream(path, "channels"), std::to_string(row.channels));
    const std::vector<double> decoded = FfmpegDecode(path);
    // No tolerance is needed: integers of up to 32 bits and both float widths fit in a double
    // without rounding.
    EXPECT_TRUE(decoded == expected) << "ffmpeg decodes " << decoded.size() << " samples of " << expected.size();

    // SoX knows these types (not CAF) and counts the frames itself.
    if (row.type != kAudioFileCAFType) {
        std::string out;
        EXPECT_TRUE(RunCommand("soxi -s '" + path + "'", &out));
        // std::stoul throws on an empty string, so missing output is turned into 0. That still
        // fails the check, as frames is never below 2401 in this table.
        EXPECT_EQ(std::stoul(out.empty() ? "0" : out), frames);
        // Makes SoX decode the sound to its end, where soxi only reports on the file.
        EXPECT_TRUE(RunCommand("sox '" + path + "' -n stat"));
    }
}

// A recording that ended before its first packet: every reader takes it
// for what it is, a file of no frames.
TEST_P(PcmRoundTrip, EmptyFileReadsBackAsEmpty)
{
    const PcmRow& row = GetParam();
    TemporaryDirectory dir;
    const std::string path = dir.file("empty." + std::string(row.extension));
    const AudioStreamBasicDescription format = PackedPcmFormat(row.rate, row.channels, row.bits, row.flags);
    WritePcm(path, row.type, format, {});

    const PacketsRead read = ReadWholeFile(path, 1000);
    ASSERT_EQ(read.status, 0);
    EXPECT_EQ(std::memcmp(&read.format, &format, sizeof(format)), 0);
    EXPECT_TRUE(read.packets.empty());
    EXPECT_EQ(ProbeStream(path, "codec_name"), row.ffmpegCodec);
    EXPECT_TRUE(FfmpegDecode(path).empty());
    if (row.type != kAudioFileCAFType) {
        std::string out;
        EXPECT_TRUE(RunCommand("soxi -s '" + path + "'", &out));
        // Compared as text, not through stoul as above: here a missing answer must not pass for a
        // count of zero.
        EXPECT_EQ(out, "0\n");
        EXPECT_TRUE(RunCommand("sox '" + path + "' -n stat"));
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which the index at the end ensures. The first row becomes WAVE_8intLE_0: without the float flag
// it is "int", without the big-endian flag "LE".
std::string RowName(const ::testing::TestParamInfo<PcmRow>& info)
{
    std::string name = FourCCText(info.param.type) + "_" + std::to_string(info.param.bits) +
                       (info.param.flags & kFloat ? "float" : "int") + (info.param.flags & kBig ? "BE" : "LE") + "_" +
                       std::to_string(info.index);
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

TEST(AudioFilePcmWhileWriting, PacketsReadBackBeforeCloseAndCookiesAreRefused)
{
    TemporaryDirectory dir;
    Url url(dir.file("growing.aiff"));
    const AudioStreamBasicDescription format = PackedPcmFormat(8000, 1, 16, kSigned | kBig);
    std::vector<UInt8> bytes;
    std::vector<double> unused;
    MakePcm(format, 300, &bytes, &unused);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileAIFFType, &format, 0, &file), 0);
    UInt32 count = 300;
    // 300 mono packets of 2 bytes make the 600 bytes.
    ASSERT_EQ(AudioFileWritePackets(file, false, 600, nullptr, 0, &count, bytes.data()), 0);
    std::vector<UInt8> back(200);
    count = 100;
    UInt32 got = 0;
    // Asks for 100 packets from 250 on when only 300 exist. The call succeeds and cuts count to
    // the 50 that are there, or 100 bytes, which start at byte 500 of the source.
    ASSERT_EQ(AudioFileReadPackets(file, false, &got, nullptr, 250, &count, back.data()), 0);
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(std::memcmp(back.data(), bytes.data() + 500, 100), 0);
    const UInt8 cookie[4] = {1, 2, 3, 4};
    // Linear PCM has no use for a cookie, so one with content is refused, while setting an empty
    // one succeeds.
    EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, 4, cookie), kPlatformBadMagicCookie);
    EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, 0, nullptr), 0);
    // Overwriting earlier packets keeps the length.
    count = 10;
    // Puts the last 10 packets of the signal, bytes 580 to 599, over packets 5 to 14, which are
    // bytes 10 to 29 of the sound.
    ASSERT_EQ(AudioFileWritePackets(file, false, 20, nullptr, 5, &count, bytes.data() + 580), 0);
    EXPECT_EQ(AudioFileClose(file), 0);
    const PacketsRead read = ReadWholeFile(dir.file("growing.aiff"), 64);
    ASSERT_EQ(read.status, 0);
    ASSERT_EQ(read.packets.size(), 300u);
    // The iterators below reach into bytes at fixed offsets, so its size is settled first.
    ASSERT_EQ(bytes.size(), 600u);
    // Built in three parts: 10 bytes untouched, the 20 overwritten, then the 570 from byte 30 on,
    // 600 in all.
    std::vector<UInt8> expected(bytes.begin(), bytes.begin() + 10);
    expected.insert(expected.end(), bytes.begin() + 580, bytes.end());
    expected.insert(expected.end(), bytes.begin() + 30, bytes.end());
    EXPECT_TRUE(read.Joined() == expected);
}

INSTANTIATE_TEST_SUITE_P(AudioFilePcm, PcmRoundTrip, ::testing::ValuesIn(kRows), RowName);

TEST(AudioFilePcmRandomAccess, AnyPacketIndexGivesExactlyThosePackets)
{
    TemporaryDirectory dir;
    for (UInt32 type : {kAudioFileWAVEType, kAudioFileAIFFType, kAudioFileNextType, kAudioFileCAFType}) {
        SCOPED_TRACE(FourCCText(type));
        const std::string path = dir.file("random." + FourCCText(type));
        // 16-bit stereo, so a packet is 4 bytes, the factor used in all offsets below. WAVE alone
        // gets little-endian samples.
        const AudioStreamBasicDescription format =
            PackedPcmFormat(8000, 2, 16, kSigned | (type == kAudioFileWAVEType ? 0 : kBig));
        std::vector<UInt8> bytes;
        std::vector<double> unused;
        MakePcm(format, 1000, &bytes, &unused);
        WritePcm(path, type, format, bytes);

        Url url(path);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
        // With 1000 packets in the file, a read across the end is cut short (999 gives 1 of 5),
        // and one from 1000 on gives none, without an error. The two huge indexes catch a byte
        // offset computed before the range check: 2^62 times 4 is 2^64, which wraps to 0 in 64
        // bits and would return the first packets.
        struct Read {
            SInt64 first;
            UInt32 count, expected;
        } reads[] = {{500, 10, 10},    {0, 1, 1},     {999, 5, 1}, {1000, 5, 0},
                     {5000, 5, 0},     {3, 997, 997}, {250, 0, 0}, {SInt64(1) << 62, 5, 0},
                     {INT64_MAX, 5, 0}};
        for (const Read& r : reads) {
            // The extra byte keeps the buffer from being empty in the row that asks for 0 packets.
            std::vector<UInt8> buffer(size_t(r.count) * 4 + 1);
            // outBytes starts at a value no row expects, so the call has to set it even when it
            // reads nothing.
            UInt32 count = r.count, outBytes = 12345;
            ASSERT_EQ(AudioFileReadPackets(file, false, &outBytes, nullptr, r.first, &count, buffer.data()), 0);
            EXPECT_EQ(count, r.expected);
            EXPECT_EQ(outBytes, r.expected * 4);
            // Skipped when nothing is expected, since r.first * 4 would then point outside bytes
            // or overflow.
            if (r.expected) {
                EXPECT_EQ(std::memcmp(buffer.data(), bytes.data() + r.first * 4, r.expected * 4), 0);
            }
        }
        UInt32 count = 1;
        UInt8 one[4];
        // A negative index is an error, unlike one past the end.
        EXPECT_EQ(AudioFileReadPackets(file, false, nullptr, nullptr, -1, &count, one), kPlatformInvalidPacket);
        count = 1;
        // The file was opened with read permission only, so both packets and properties are
        // refused.
        EXPECT_EQ(AudioFileWritePackets(file, false, 4, nullptr, 0, &count, one), kPlatformFileNotWritable);
        EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, 1, one), kPlatformFileNotWritable);
        // Starts at 99 so that the 0 expected below must come from the call.
        UInt32 size = 99, writable = 99;
        EXPECT_EQ(AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &size, &writable), 0);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(AudioFileClose(file), 0);
    }
}

}  // namespace
