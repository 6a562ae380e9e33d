// Encoder delay and padding: a file played through the queue's decode path
// gives exactly the samples ffmpeg's own decode of it gives.
#include "AudioFileTestSupport.h"
#include "audioqueue/QueueDecoding.h"

namespace {

struct GaplessRow {
    const char* name;
    const char* encoder;
    const char* command;  // %s: the output path
    const char* extension;
    // ffmpeg's own decode keeps the frames after the edit's end (MPEG-4),
    // so it has the file's remainder more at the end.
    bool ffmpegKeepsRemainder = false;
    // Decoded by sox (libvorbisfile) instead: ffmpeg trims a Vorbis stream
    // of one page at its start where the stream's own library trims its end.
    bool soxDecodes = false;
};

void PrintTo(const GaplessRow& row, std::ostream* os) { *os << row.name; }

#define TONE "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=%d:duration=1.3 -ac 2 "
const GaplessRow kRows[] = {
    {"mp3_lame", "libmp3lame", TONE "-c:a libmp3lame -b:a 192k '%s'", "mp3"},
    {"mp3_lame_mono_22k", "libmp3lame", TONE "-ac 1 -ar 22050 -c:a libmp3lame '%s'", "mp3"},
    {"mp3_id3_tag", "libmp3lame", TONE "-c:a libmp3lame -metadata title=tone -id3v2_version 4 '%s'", "mp3"},
    {"opus", "libopus", TONE "-c:a libopus '%s'", "opus"},
    {"opus_60ms_packets", "libopus", TONE "-c:a libopus -frame_duration 60 '%s'", "opus"},
    {"opus_mono_short", "libopus", TONE "-ac 1 -t 0.05 -c:a libopus '%s'", "opus"},
    {"vorbis", "libvorbis", TONE "-c:a libvorbis '%s'", "ogg", false, true},
    {"vorbis_mono_one_page", "libvorbis", TONE "-ac 1 -t 0.05 -c:a libvorbis '%s'", "ogg", false, true},
    {"m4a_aac", "aac", TONE "-c:a aac '%s'", "m4a", true},
    {"m4a_aac_index_first", "aac", TONE "-ac 1 -c:a aac -movflags +faststart '%s'", "m4a", true},
};
#undef TONE

class Gapless : public ::testing::TestWithParam<GaplessRow> {};

std::vector<double> SoxDecode(const std::string& path)
{
    return DecodedSamples("sox '" + path + "' -t raw -e floating-point -b 64 -");
}

// Every packet of the file through the decoder the output queue makes, in
// buffers of 7 packets, trimmed as the file's packet table says.
std::vector<float> DecodeAsTheQueueDoes(const std::string& path)
{
    const PacketsRead read = ReadWholeFile(path, 7);
    EXPECT_EQ(read.status, 0);
    AudioFilePacketTableInfo table{};
    EXPECT_EQ(ReadPacketTableInfo(path, &table), 0);

    std::unique_ptr<Decoder> decoder;
    EXPECT_EQ(MakeQueueDecoder(read.format, read.cookie, &decoder), 0);
    if (!decoder)
        return {};
    decoder->SetTrim(UInt32(table.mPrimingFrames), UInt32(table.mRemainderFrames));
    std::vector<UInt8> all;
    const UInt32 frameBytes = decoder->OutputFormat().mBytesPerFrame;
    auto readAvailable = [&] {
        const size_t at = all.size();
        all.resize(at + size_t(decoder->AvailableFrames()) * frameBytes);
        decoder->Read(all.data() + at, decoder->AvailableFrames());
    };
    for (size_t first = 0; first < read.packets.size(); first += 7) {
        std::vector<UInt8> data;
        std::vector<AudioStreamPacketDescription> descriptions, kept;
        for (size_t i = first; i < std::min(first + 7, read.packets.size()); ++i) {
            descriptions.push_back({SInt64(data.size()), read.variableFrames[i], UInt32(read.packets[i].size())});
            data.insert(data.end(), read.packets[i].begin(), read.packets[i].end());
        }
        QueuePackets packets;
        EXPECT_EQ(LocateQueuePackets(read.format, data.data(), UInt32(data.size()), UInt32(descriptions.size()),
                                     descriptions.data(), &kept, &packets),
                  0);
        while (packets.next < packets.count) {
            DecodeQueuePackets(*decoder, &packets, 4096);
            readAvailable();
        }
    }
    decoder->Flush();
    readAvailable();
    EXPECT_EQ(SInt64(all.size() / (sizeof(float) * read.format.mChannelsPerFrame)), table.mNumberValidFrames)
        << "the packet table's valid frames";
    std::vector<float> samples(all.size() / sizeof(float));
    std::memcpy(samples.data(), all.data(), samples.size() * sizeof(float));
    return samples;
}

TEST_P(Gapless, PlaysWhatFfmpegDecodes)
{
    const GaplessRow& row = GetParam();
    if (!FfmpegHasEncoder(row.encoder))
        GTEST_SKIP() << "no " << row.encoder;
    TemporaryDirectory dir;
    const std::string path = dir.file(std::string("tone.") + row.extension);
    char command[512];
    std::snprintf(command, sizeof command, row.command, 44100, path.c_str());
    ASSERT_TRUE(RunCommand(command));

    std::vector<double> expected = row.soxDecodes ? SoxDecode(path) : FfmpegDecode(path);
    const std::vector<float> ours = DecodeAsTheQueueDoes(path);
    ASSERT_FALSE(expected.empty());
    if (row.ffmpegKeepsRemainder) {
        AudioFilePacketTableInfo table{};
        ASSERT_EQ(ReadPacketTableInfo(path, &table), 0);
        const size_t channels = ours.size() / size_t(table.mNumberValidFrames);
        ASSERT_EQ(expected.size(), ours.size() + size_t(table.mRemainderFrames) * channels);
        expected.resize(ours.size());
    }
    ASSERT_EQ(ours.size(), expected.size());
    // Aligned to the sample: a shift of one sample of the tone is a
    // difference of about 0.03 somewhere.
    double worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::fabs(double(ours[i]) - expected[i]));
    EXPECT_LT(worst, 0.005);
}

INSTANTIATE_TEST_SUITE_P(AudioFileGapless, Gapless, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<GaplessRow>& test) { return std::string(test.param.name); });

}  // namespace
