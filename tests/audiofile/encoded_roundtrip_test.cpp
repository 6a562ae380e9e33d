// Encoded formats written the way the recorder writes them: create with
// the encoder's format, set its cookie, write packets with descriptions in
// pieces, set the cookie again, close. Then read back through our calls
// (the very packets), through ffprobe (packet count, format) and through
// ffmpeg's decoder (lossless exact, lossy within a tolerance).
#include <map>

#include "AudioFileTestSupport.h"
#include "EncodedSignal.h"
#include "audioformat/MagicCookie.h"

namespace {

struct EncodedRow {
    UInt32 type;
    const char* extension;
    UInt32 formatID;
    double rate;
    UInt32 channels;
    UInt32 flags;  // the requested bit depth code for 'alac' and 'flac'
    const char* ffmpegCodec;
    const char* encoder;  // ffmpeg's, to skip rows this build cannot encode
    double tolerance;     // 0: lossless; else the largest RMS ratio error allowed
    bool soxReads;
};

void PrintTo(const EncodedRow& row, std::ostream* os)
{
    *os << FourCCText(row.type) << " " << FourCCText(row.formatID) << " " << row.rate << " Hz, " << row.channels
        << " ch";
}

const EncodedRow kRows[] = {
    {kAudioFileCAFType, "caf", kAudioFormatMPEG4AAC, 44100, 2, 0, "aac", "aac", 0.3, false},
    {kAudioFileCAFType, "caf", kAudioFormatALAC, 44100, 2, 0, "alac", "alac", 0, false},
    {kAudioFileCAFType, "caf", kAudioFormatULaw, 8000, 1, 0, "pcm_mulaw", "pcm_mulaw", 0.05, false},
    {kAudioFileCAFType, "caf", kAudioFormatALaw, 8000, 2, 0, "pcm_alaw", "pcm_alaw", 0.05, false},
    {kAudioFileCAFType, "caf", kAudioFormatIMA4, 44100, 2, 0, "adpcm_ima_qt", "adpcm_ima_qt", 0.1, false},
    {kAudioFileWAVEType, "wav", kAudioFormatULaw, 8000, 1, 0, "pcm_mulaw", "pcm_mulaw", 0.05, true},
    {kAudioFileWAVEType, "wav", kAudioFormatALaw, 16000, 2, 0, "pcm_alaw", "pcm_alaw", 0.05, true},
    {kAudioFileAIFCType, "aifc", kAudioFormatULaw, 8000, 2, 0, "pcm_mulaw", "pcm_mulaw", 0.05, false},
    {kAudioFileAIFCType, "aifc", kAudioFormatALaw, 8000, 1, 0, "pcm_alaw", "pcm_alaw", 0.05, false},
    {kAudioFileAIFCType, "aifc", kAudioFormatIMA4, 44100, 1, 0, "adpcm_ima_qt", "adpcm_ima_qt", 0.1, false},
    {kAudioFileNextType, "au", kAudioFormatULaw, 8000, 1, 0, "pcm_mulaw", "pcm_mulaw", 0.05, true},
    {kAudioFileNextType, "au", kAudioFormatALaw, 8000, 2, 0, "pcm_alaw", "pcm_alaw", 0.05, true},
    {kAudioFileM4AType, "m4a", kAudioFormatMPEG4AAC, 44100, 2, 0, "aac", "aac", 0.3, false},
    {kAudioFileM4AType, "m4a", kAudioFormatALAC, 48000, 1, 0, "alac", "alac", 0, false},
    {kAudioFileM4AType, "m4a", kAudioFormatALAC, 44100, 2, 3, "alac", "alac", 0, false},
    {kAudioFileMPEG4Type, "mp4", kAudioFormatMPEG4AAC, 48000, 1, 0, "aac", "aac", 0.3, false},
    {kAudioFileAAC_ADTSType, "aac", kAudioFormatMPEG4AAC, 44100, 2, 0, "aac", "aac", 0.3, false},
    {kAudioFileAAC_ADTSType, "adts", kAudioFormatMPEG4AAC, 22050, 1, 0, "aac", "aac", 0.3, false},
    {kAudioFileFLACType, "flac", kAudioFormatFLAC, 44100, 2, 0, "flac", "flac", 0, true},
    {kAudioFileFLACType, "flac", kAudioFormatFLAC, 48000, 1, 3, "flac", "flac", 0, true},
    {kAudioFileOggOpusType, "opus", kAudioFormatOpus, 48000, 2, 0, "opus", "libopus", 0.3, false},
};

std::vector<UInt8> Extradata(UInt32 formatID, const std::vector<UInt8>& cookie)
{
    std::vector<UInt8> extradata;
    EXPECT_EQ(MagicCookieToExtradata(formatID, cookie.data(), cookie.size(), &extradata), 0);
    return extradata;
}

double Rms(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x * x;
    return v.empty() ? 0 : std::sqrt(sum / double(v.size()));
}

class EncodedRoundTrip : public ::testing::TestWithParam<EncodedRow> {};

TEST_P(EncodedRoundTrip, RecorderPathReadsBack)
{
    const EncodedRow& row = GetParam();
    if (!FfmpegHasEncoder(row.encoder))
        GTEST_SKIP() << "no " << row.encoder;
    Encoded enc;
    ASSERT_EQ(EncodeSignal(row.formatID, row.rate, row.channels, row.flags, 0.5, &enc), 0);
    const UInt32 packets = UInt32(enc.descriptions.size());
    ASSERT_GT(packets, 3u);
    const bool variable = enc.format.mBytesPerPacket == 0;

    TemporaryDirectory dir;
    const std::string path = dir.file(std::string("encoded.") + row.extension);
    {
        Url url(path);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileCreateWithURL(url, row.type, &enc.format, kAudioFileFlags_EraseFile, &file), 0);
        if (!enc.cookie.empty()) {
            // A recording starts with the encoder's first cookie; for FLAC
            // that one does not know the length yet.
            std::vector<UInt8> first = enc.cookie;
            if (row.formatID == kAudioFormatFLAC) {
                ASSERT_EQ(first.size(), 34u);
                first[13] &= 0xF0;
                std::fill(first.begin() + 14, first.end(), 0);
            }
            ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, UInt32(first.size()), first.data()),
                      0);
        }
        // Pieces of 5 packets, each with its own descriptions and offsets.
        SInt64 next = 0;
        while (next < packets) {
            const UInt32 n = std::min<UInt32>(5, packets - UInt32(next));
            const SInt64 base = enc.descriptions[size_t(next)].mStartOffset;
            std::vector<AudioStreamPacketDescription> d(enc.descriptions.begin() + next,
                                                        enc.descriptions.begin() + next + n);
            for (auto& x : d)
                x.mStartOffset -= base;
            const UInt32 bytes = UInt32(d.back().mStartOffset + d.back().mDataByteSize);
            UInt32 count = n;
            ASSERT_EQ(AudioFileWritePackets(file, false, bytes, variable ? d.data() : nullptr, next, &count,
                                            enc.data.data() + base),
                      0);
            ASSERT_EQ(count, n);
            next += n;
        }
        if (!enc.cookie.empty()) {
            EXPECT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, UInt32(enc.cookie.size()),
                                           enc.cookie.data()),
                      0);
        }
        ASSERT_EQ(AudioFileClose(file), 0);
    }

    // Our reader: the format, the cookie and the very packets.
    const PacketsRead read = ReadWholeFile(path, 6);
    ASSERT_EQ(read.status, 0) << FourCCText(UInt32(read.status));
    EXPECT_EQ(read.format.mFormatID, enc.format.mFormatID);
    EXPECT_EQ(read.format.mSampleRate, enc.format.mSampleRate);
    EXPECT_EQ(read.format.mChannelsPerFrame, enc.format.mChannelsPerFrame);
    EXPECT_EQ(read.format.mFramesPerPacket, enc.format.mFramesPerPacket);
    EXPECT_EQ(read.format.mBytesPerPacket, enc.format.mBytesPerPacket);
    if (!enc.cookie.empty()) {
        const std::vector<UInt8> written = Extradata(row.formatID, enc.cookie);
        std::vector<UInt8> kept = Extradata(row.formatID, read.cookie);
        if (row.type == kAudioFileAAC_ADTSType) {
            // ADTS headers carry object type, rate and channels: the first
            // two bytes of the AudioSpecificConfig, without its extensions.
            ASSERT_EQ(kept.size(), 2u);
            kept.insert(kept.end(), written.begin() + 2, written.end());
        }
        EXPECT_EQ(kept, written);
    }
    ASSERT_EQ(read.packets.size(), packets);
    for (UInt32 i = 0; i < packets; ++i) {
        ASSERT_EQ(read.packets[i], enc.Packet(i)) << "packet " << i;
    }

    // ffprobe: the same format and every packet.
    EXPECT_EQ(ProbeStream(path, "codec_name"), row.ffmpegCodec);
    EXPECT_EQ(ProbeStream(path, "sample_rate"), std::to_string(int(enc.format.mSampleRate)));
    EXPECT_EQ(ProbeStream(path, "channels"), std::to_string(row.channels));
    if (variable) {
        EXPECT_EQ(ProbeStream(path, "nb_read_packets", true), std::to_string(packets));
    } else {
        const std::string frames = ProbeStream(path, "duration_ts");
        EXPECT_EQ(frames, std::to_string(UInt64(packets) * enc.format.mFramesPerPacket));
    }

    // A cleanly closed MPEG-4 file is an ordinary movie, its fragments
    // indexed in place: every player reads its edit list.
    if (row.type == kAudioFileM4AType || row.type == kAudioFileMPEG4Type) {
        const std::map<std::string, int> boxes = TopLevelBoxes(path);
        EXPECT_EQ(boxes.count("moof"), 0u);
        EXPECT_EQ(boxes.count("moov"), 1u);
    }

    // ffmpeg's decoder: lossless exact, lossy close in level.
    const std::vector<double> decoded = FfmpegDecode(path);
    ASSERT_FALSE(decoded.empty());
    if (row.tolerance == 0) {
        EXPECT_TRUE(decoded == enc.input) << decoded.size() << " samples of " << enc.input.size();
    } else {
        const double expectedSamples = double(UInt64(packets) * enc.format.mFramesPerPacket * row.channels);
        EXPECT_LE(double(decoded.size()), expectedSamples);
        EXPECT_GE(double(decoded.size()), expectedSamples - 3.0 * 2048 * row.channels);
        EXPECT_NEAR(Rms(decoded) / Rms(enc.input), 1.0, row.tolerance);
    }
    if (row.soxReads) {
        std::string out;
        EXPECT_TRUE(RunCommand("soxi -s '" + path + "'", &out)) << "sox reads it";
        EXPECT_EQ(std::stoull(out.empty() ? "0" : out), enc.input.size() / row.channels);
    }
}

// A recording that ended before its first packet reads back as no sound:
// through our calls, and by ffmpeg without a complaint (where a container
// needs a packet to be read at all, that packet is silence its packet table
// counts as priming, which ffmpeg may play). ADTS has no header: with no
// packet the file is empty, and no reader takes it.
TEST_P(EncodedRoundTrip, EmptyRecordingReadsBackAsNoSound)
{
    const EncodedRow& row = GetParam();
    if (!FfmpegHasEncoder(row.encoder))
        GTEST_SKIP() << "no " << row.encoder;
    if (row.type == kAudioFileAAC_ADTSType)
        GTEST_SKIP() << "no header to read";
    Encoded enc;
    ASSERT_EQ(EncodeSignal(row.formatID, row.rate, row.channels, row.flags, 0.1, &enc), 0);
    TemporaryDirectory dir;
    const std::string path = dir.file(std::string("empty.") + row.extension);
    {
        Url url(path);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileCreateWithURL(url, row.type, &enc.format, kAudioFileFlags_EraseFile, &file), 0);
        if (!enc.cookie.empty()) {
            ASSERT_EQ(AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, UInt32(enc.cookie.size()),
                                           enc.cookie.data()),
                      0);
        }
        ASSERT_EQ(AudioFileClose(file), 0);
    }

    AudioFileID file = nullptr;
    Url url(path);
    ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0);
    AudioFilePacketTableInfo table{};
    UInt32 size = sizeof table;
    if (AudioFileGetProperty(file, kAudioFilePropertyPacketTableInfo, &size, &table) == 0) {
        EXPECT_EQ(table.mNumberValidFrames, 0);
    } else {
        EXPECT_TRUE(ReadWholeFile(path).packets.empty());
    }
    AudioFileClose(file);
    EXPECT_EQ(ReadWholeFile(path).status, 0);

    std::string complaints;
    EXPECT_TRUE(RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &complaints));
    EXPECT_EQ(complaints, "");
    EXPECT_EQ(ProbeStream(path, "codec_name"), row.ffmpegCodec);
    for (double sample : FfmpegDecode(path))
        ASSERT_EQ(sample, 0.0);
}

INSTANTIATE_TEST_SUITE_P(AudioFileEncoded, EncodedRoundTrip, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<EncodedRow>& test) {
                             std::string name = FourCCText(test.param.type) + "_" + FourCCText(test.param.formatID) +
                                                "_" + std::to_string(test.index);
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace
