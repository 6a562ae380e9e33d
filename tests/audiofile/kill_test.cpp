// A recording whose process is killed before it closes the file: every
// packet whose write had returned reads back, with our reader and ffmpeg's.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>

#include "AudioFileTestSupport.h"
#include "EncodedSignal.h"

namespace {

struct KillRow {
    UInt32 type;
    const char* extension;
    AudioFormatFlags flags;
};

void PrintTo(const KillRow& row, std::ostream* os) { *os << row.extension; }

class KilledRecording : public ::testing::TestWithParam<KillRow> {};

TEST_P(KilledRecording, KeepsEveryWrittenPacket)
{
    const KillRow& row = GetParam();
    TemporaryDirectory dir;
    const std::string path = dir.file(std::string("killed.") + row.extension);
    const AudioStreamBasicDescription format = PackedPcmFormat(16000, 2, 16, row.flags);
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
        if (AudioFileCreateWithURL(url, row.type, &format, kAudioFileFlags_EraseFile, &file) != 0)
            _exit(2);
        for (UInt32 n = 0; n < 100; ++n) {
            UInt32 count = kFramesPerWrite;
            if (AudioFileWritePackets(file, false, kFramesPerWrite * 4, nullptr, SInt64(n) * kFramesPerWrite, &count,
                                      bytes.data() + size_t(n) * kFramesPerWrite * 4) != 0)
                _exit(3);
            const char done = 'w';
            if (write(ready[1], &done, 1) != 1)
                _exit(4);
            if (n + 1 == kWritesBeforeKill)
                pause();  // wait here for the kill
        }
        _exit(5);
    }
    close(ready[1]);
    int writes = 0;
    char c;
    while (writes < kWritesBeforeKill && read(ready[0], &c, 1) == 1)
        ++writes;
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
    const KillRow& row = GetParam();
    TemporaryDirectory dir;
    const std::string path = dir.file(std::string("empty.") + row.extension);
    const AudioStreamBasicDescription format = PackedPcmFormat(16000, 2, 16, row.flags);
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
                         [](const ::testing::TestParamInfo<KillRow>& test) {
                             return std::string(test.param.extension);
                         });

// Encoded types keep every packet whose write returned: ADTS frames, FLAC
// frames and Ogg pages flushed at each write (but the newest Ogg packet),
// MPEG-4 fragments cut at each write, and a CAF packet table kept current
// ahead of the data.
struct EncodedKillRow {
    const char* name;
    UInt32 type;
    const char* extension;
    UInt32 formatID;
    double rate;
    const char* encoder;
    // Packets the writer keeps back until the next write or the close: the
    // MPEG-4 and Ogg writers hold the newest one, whose length the close may
    // still cut to the encoder's remainder.
    UInt32 heldBack = 0;
};

void PrintTo(const EncodedKillRow& row, std::ostream* os) { *os << row.name; }

const EncodedKillRow kEncodedKillRows[] = {
    {"adts", kAudioFileAAC_ADTSType, "aac", kAudioFormatMPEG4AAC, 44100, "aac"},
    {"flac", kAudioFileFLACType, "flac", kAudioFormatFLAC, 44100, "flac"},
    {"opus", kAudioFileOggOpusType, "opus", kAudioFormatOpus, 48000, "libopus", 1},
    {"m4a_aac", kAudioFileM4AType, "m4a", kAudioFormatMPEG4AAC, 44100, "aac", 1},
    {"m4a_alac", kAudioFileM4AType, "m4a", kAudioFormatALAC, 44100, "alac", 1},
    {"mp4_aac", kAudioFileMPEG4Type, "mp4", kAudioFormatMPEG4AAC, 44100, "aac", 1},
    {"caf_aac", kAudioFileCAFType, "caf", kAudioFormatMPEG4AAC, 44100, "aac"},
    {"caf_alac", kAudioFileCAFType, "caf", kAudioFormatALAC, 44100, "alac"},
};

// Two seconds of the signal encoded for row, as a recorder would write it.
bool Encode(const EncodedKillRow& row, Encoded* out)
{
    return EncodeSignal(row.formatID, row.rate, 2, 0, 2.0, out) == 0 && out->descriptions.size() >= 10;
}

// A child process creates path, writes the first firstWrite packets in one
// call and, when cutAfter is not negative, the rest in a second call that
// the file size limit stops cutAfter bytes past what the first left; then
// it waits to be killed. Returns the child's report: 'w' when every write
// returned success, 'f' when the second failed, or 0.
char WriteUntilKilled(const std::string& path, const EncodedKillRow& row, const Encoded& packets, UInt32 firstWrite,
                      long cutAfter)
{
    int ready[2];
    if (pipe(ready) != 0)
        return 0;
    const pid_t child = fork();
    if (child < 0)
        return 0;
    if (child == 0) {
        close(ready[0]);
        Url url(path);
        AudioFileID file = nullptr;
        if (AudioFileCreateWithURL(url, row.type, &packets.format, kAudioFileFlags_EraseFile, &file) != 0)
            _exit(2);
        if (!packets.cookie.empty() && AudioFileSetProperty(file, kAudioFilePropertyMagicCookieData,
                                                            UInt32(packets.cookie.size()), packets.cookie.data()) != 0)
            _exit(3);
        UInt32 count = firstWrite;
        if (AudioFileWritePackets(file, false, packets.Bytes(0, count), packets.descriptions.data(), 0, &count,
                                  packets.data.data()) != 0)
            _exit(4);
        char report = 'w';
        if (cutAfter >= 0) {
            struct stat info;
            if (stat(path.c_str(), &info) != 0)
                _exit(5);
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{rlim_t(info.st_size + cutAfter), rlim_t(info.st_size + cutAfter)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(6);
            const UInt32 rest = UInt32(packets.descriptions.size()) - firstWrite;
            std::vector<AudioStreamPacketDescription> descriptions(packets.descriptions.begin() + firstWrite,
                                                                   packets.descriptions.end());
            for (AudioStreamPacketDescription& d : descriptions)
                d.mStartOffset -= packets.descriptions[firstWrite].mStartOffset;
            count = rest;
            if (AudioFileWritePackets(file, false, packets.Bytes(firstWrite, rest), descriptions.data(), firstWrite,
                                      &count, packets.data.data() + packets.descriptions[firstWrite].mStartOffset) != 0)
                report = 'f';
        }
        if (write(ready[1], &report, 1) != 1)
            _exit(7);
        pause();
        _exit(8);
    }
    close(ready[1]);
    char report = 0;
    if (read(ready[0], &report, 1) != 1)
        report = 0;
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return report;
}

// What the killed file holds, read by our calls and by ffprobe: at least the
// first `atLeast` packets, each as written, and nothing else; ffprobe may
// count a last packet that is cut short, up to probedAtMost.
void ExpectPacketsAsWritten(const std::string& path, const Encoded& packets, size_t atLeast, size_t atMost,
                            size_t probedAtMost)
{
    const PacketsRead read = ReadWholeFile(path, 16);
    ASSERT_EQ(read.status, 0);
    EXPECT_GE(read.packets.size(), atLeast);
    EXPECT_LE(read.packets.size(), atMost);
    for (size_t i = 0; i < read.packets.size() && i < atMost; ++i)
        EXPECT_EQ(read.packets[i], packets.Packet(i)) << "packet " << i;
    const std::string probed = ProbeStream(path, "nb_read_packets", true);
    EXPECT_GE(std::stoul(probed.empty() ? "0" : probed), atLeast) << "ffprobe reads " << probed;
    EXPECT_LE(std::stoul(probed.empty() ? "0" : probed), probedAtMost) << "ffprobe reads " << probed;
}

class KilledEncodedRecording : public ::testing::TestWithParam<EncodedKillRow> {};

TEST_P(KilledEncodedRecording, KeepsEveryWrittenPacket)
{
    const EncodedKillRow& row = GetParam();
    if (!FfmpegHasEncoder(row.encoder))
        GTEST_SKIP() << "no " << row.encoder;
    Encoded packets;
    ASSERT_TRUE(Encode(row, &packets));
    const UInt32 written = UInt32(packets.descriptions.size() / 2);

    TemporaryDirectory dir;
    const std::string path = dir.file(std::string("killed.") + row.extension);
    ASSERT_EQ(WriteUntilKilled(path, row, packets, written, -1), 'w');
    ExpectPacketsAsWritten(path, packets, written - row.heldBack, written, written);
}

// The kill comes while a write is under way: the file size limit cuts it
// at a byte chosen past where the previous write ended, which leaves the
// file as a kill at that moment would. The packets of the earlier write
// read back, and those of the cut one at most as far as they reached the
// file.
TEST_P(KilledEncodedRecording, KilledInTheMiddleOfAWriteKeepsTheWritesBefore)
{
    const EncodedKillRow& row = GetParam();
    if (!FfmpegHasEncoder(row.encoder))
        GTEST_SKIP() << "no " << row.encoder;
    Encoded packets;
    ASSERT_TRUE(Encode(row, &packets));
    const UInt32 first = UInt32(packets.descriptions.size() / 2);
    const long rest = long(packets.Bytes(first, UInt32(packets.descriptions.size()) - first));

    for (long cutAfter : {0L, 1L, 30L, 200L, rest / 2, rest - 1}) {
        SCOPED_TRACE("cut " + std::to_string(cutAfter) + " bytes into the second write");
        TemporaryDirectory dir;
        const std::string path = dir.file(std::string("cut.") + row.extension);
        ASSERT_EQ(WriteUntilKilled(path, row, packets, first, cutAfter), 'f');
        ExpectPacketsAsWritten(path, packets, first - row.heldBack, packets.descriptions.size() - 1,
                               packets.descriptions.size());
    }
}

INSTANTIATE_TEST_SUITE_P(AudioFileKill, KilledEncodedRecording, ::testing::ValuesIn(kEncodedKillRows),
                         [](const ::testing::TestParamInfo<EncodedKillRow>& test) {
                             return std::string(test.param.name);
                         });

}  // namespace
