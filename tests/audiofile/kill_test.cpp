// A recording whose process is killed before it closes the file: every
// packet whose write had returned reads back, with our reader and ffmpeg's.
#include <signal.h>
#include <sys/wait.h>

#include <memory>

#include "AudioFileTestSupport.h"
#include "audioformat/Encoder.h"

namespace {

struct KillRow {
    UInt32 type;
    const char *extension;
    AudioFormatFlags flags;
};

void PrintTo(const KillRow &row, std::ostream *os) { *os << row.extension; }

class KilledRecording : public ::testing::TestWithParam<KillRow> {};

TEST_P(KilledRecording, KeepsEveryWrittenPacket)
{
    const KillRow &row = GetParam();
    ScratchDir dir;
    const std::string path = dir.File(std::string("killed.") + row.extension);
    const AudioStreamBasicDescription format = PcmFormat(16000, 2, 16, row.flags);
    constexpr UInt32 kFramesPerWrite = 1600;
    constexpr int kWritesBeforeKill = 7;
    std::vector<UInt8> bytes;
    std::vector<double> expected;
    MakePcm(format, kFramesPerWrite * 100, &bytes, &expected);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child records until it is killed and reports each finished write.
        close(ready[0]);
        Url url(path);
        AudioFileID file = nullptr;
        if (AudioFileCreateWithURL(url, row.type, &format, kAudioFileFlags_EraseFile, &file) != 0) _exit(2);
        for (UInt32 n = 0; n < 100; ++n) {
            UInt32 count = kFramesPerWrite;
            if (AudioFileWritePackets(file, false, kFramesPerWrite * 4, nullptr, SInt64(n) * kFramesPerWrite, &count,
                                      bytes.data() + size_t(n) * kFramesPerWrite * 4) != 0)
                _exit(3);
            const char done = 'w';
            if (write(ready[1], &done, 1) != 1) _exit(4);
            if (n + 1 == kWritesBeforeKill) pause();  // wait here for the kill
        }
        _exit(5);
    }
    close(ready[1]);
    int writes = 0;
    char c;
    while (writes < kWritesBeforeKill && read(ready[0], &c, 1) == 1) ++writes;
    close(ready[0]);
    ASSERT_EQ(writes, kWritesBeforeKill);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const size_t framesWritten = size_t(kWritesBeforeKill) * kFramesPerWrite;
    const PacketsRead read = ReadWholeFile(path, 4096);
    ASSERT_EQ(read.status, 0);
    ASSERT_EQ(read.packets.size(), framesWritten);
    EXPECT_TRUE(read.Joined() == std::vector<UInt8>(bytes.begin(), bytes.begin() + framesWritten * 4));

    const std::vector<double> decoded = FfmpegDecode(path);
    EXPECT_EQ(decoded.size(), framesWritten * 2);
    EXPECT_TRUE(decoded == std::vector<double>(expected.begin(), expected.begin() + framesWritten * 2));
    std::string frames;
    if (row.type != kAudioFileCAFType) {
        EXPECT_TRUE(RunCommand("soxi -s '" + path + "'", &frames));
        EXPECT_EQ(std::stoul(frames.empty() ? "0" : frames), framesWritten);
    }
}

// Killed before its first write, a file holds its header alone: that
// header says "no frames" and every reader takes it so.
TEST_P(KilledRecording, BeforeItsFirstWriteReadsAsEmpty)
{
    const KillRow &row = GetParam();
    ScratchDir dir;
    const std::string path = dir.File(std::string("empty.") + row.extension);
    const AudioStreamBasicDescription format = PcmFormat(16000, 2, 16, row.flags);
    Url url(path);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileCreateWithURL(url, row.type, &format, kAudioFileFlags_EraseFile, &file), 0);

    // What a kill would leave: the file as the open writer holds it.
    const PacketsRead read = ReadWholeFile(path);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.packets.size(), 0u);
    EXPECT_EQ(ProbeStream(path, "sample_rate"), "16000") << "ffprobe cannot read the header";
    EXPECT_EQ(AudioFileClose(file), 0);
}

const KillRow kKillRows[] = {
    {kAudioFileWAVEType, "wav", kAudioFormatFlagIsSignedInteger},
    {kAudioFileAIFFType, "aiff", kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian},
    {kAudioFileAIFCType, "aifc", kAudioFormatFlagIsSignedInteger},
    {kAudioFileNextType, "au", kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian},
};

INSTANTIATE_TEST_SUITE_P(AudioFileKill, KilledRecording, ::testing::ValuesIn(kKillRows),
                         [](const ::testing::TestParamInfo<KillRow> &info) {
                             return std::string(info.param.extension);
                         });

// Encoded types keep what their container makes self-describing: ADTS
// frames, FLAC frames and Ogg pages flushed at each write read back; an
// MPEG-4 file has no index before its close and is refused, with a status.
struct EncodedKillRow {
    UInt32 type;
    const char *extension;
    UInt32 formatID;
    double rate;
    const char *encoder;
    bool readable;
};

void PrintTo(const EncodedKillRow &row, std::ostream *os) { *os << row.extension; }

class KilledEncodedRecording : public ::testing::TestWithParam<EncodedKillRow> {};

TEST_P(KilledEncodedRecording, KeepsWhatTheContainerCan)
{
    const EncodedKillRow &row = GetParam();
    if (!FfmpegHasEncoder(row.encoder)) GTEST_SKIP() << "no " << row.encoder;
    const AudioStreamBasicDescription pcm = PcmFormat(row.rate, 2, 16, kAudioFormatFlagIsSignedInteger);
    AudioStreamBasicDescription requested{};
    requested.mFormatID = row.formatID;
    std::unique_ptr<Encoder> encoder;
    ASSERT_EQ(Encoder::Create(pcm, requested, &encoder), 0);
    std::vector<UInt8> bytes;
    std::vector<double> unused;
    MakePcm(pcm, UInt32(row.rate * 2), &bytes, &unused);
    ASSERT_EQ(encoder->Encode(bytes.data(), UInt32(row.rate * 2)), 0);
    ASSERT_EQ(encoder->Flush(), 0);
    const AudioStreamBasicDescription format = encoder->OutputFormat();
    const std::vector<UInt8> cookie = encoder->MagicCookie();
    const UInt32 packets = encoder->PendingPackets();
    std::vector<UInt8> data(encoder->PendingBytes());
    std::vector<AudioStreamPacketDescription> descriptions(packets);
    UInt32 gotBytes = 0, gotPackets = 0;
    encoder->TakePackets(data.data(), UInt32(data.size()), packets, &gotBytes, &gotPackets, descriptions.data());
    ASSERT_GE(gotPackets, 10u);
    const UInt32 written = gotPackets / 2;

    ScratchDir dir;
    const std::string path = dir.File(std::string("killed.") + row.extension);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        Url url(path);
        AudioFileID file = nullptr;
        if (AudioFileCreateWithURL(url, row.type, &format, kAudioFileFlags_EraseFile, &file) != 0) _exit(2);
        if (!cookie.empty() &&
            AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData, UInt32(cookie.size()), cookie.data()) != 0)
            _exit(3);
        UInt32 count = written;
        const UInt32 size = UInt32(descriptions[written - 1].mStartOffset + descriptions[written - 1].mDataByteSize);
        if (AudioFileWritePackets(file, false, size, descriptions.data(), 0, &count, data.data()) != 0) _exit(4);
        const char done = 'w';
        if (write(ready[1], &done, 1) != 1) _exit(5);
        pause();
        _exit(6);
    }
    close(ready[1]);
    char c = 0;
    const bool wrote = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(wrote) << "the child exited with " << WEXITSTATUS(status);

    const PacketsRead read = ReadWholeFile(path, 16);
    if (!row.readable) {
        EXPECT_NE(read.status, 0);
        return;
    }
    ASSERT_EQ(read.status, 0);
    ASSERT_EQ(read.packets.size(), written);
    for (UInt32 i = 0; i < written; ++i) {
        const AudioStreamPacketDescription &d = descriptions[i];
        EXPECT_EQ(read.packets[i], std::vector<UInt8>(data.begin() + d.mStartOffset,
                                                      data.begin() + d.mStartOffset + d.mDataByteSize))
            << "packet " << i;
    }
    EXPECT_EQ(ProbeStream(path, "nb_read_packets", true), std::to_string(written));
}

const EncodedKillRow kEncodedKillRows[] = {
    {kAudioFileAAC_ADTSType, "aac", kAudioFormatMPEG4AAC, 44100, "aac", true},
    {kAudioFileFLACType, "flac", kAudioFormatFLAC, 44100, "flac", true},
    {kAudioFileOggOpusType, "opus", kAudioFormatOpus, 48000, "libopus", true},
    {kAudioFileM4AType, "m4a", kAudioFormatMPEG4AAC, 44100, "aac", false},
};

INSTANTIATE_TEST_SUITE_P(AudioFileKill, KilledEncodedRecording, ::testing::ValuesIn(kEncodedKillRows),
                         [](const ::testing::TestParamInfo<EncodedKillRow> &info) {
                             return std::string(info.param.extension);
                         });

}  // namespace
