// A recording whose file cannot grow (the file size limit stands in for a
// full disk): one error line, exit status 1, and what was written before
// the failure stays readable in every type, in whole packets. Closing an M4A, MP4 or encoded
// CAF file needs no room beyond its packets, and a disk without any room
// leaves no file behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolRuns.h"
#include "WholeFile.h"

namespace {

struct LimitedType {
    const char* name;
    const char* fileName;
    const char* dataFormat;
    unsigned long long sizeLimit;  // bytes; a few buffers' worth
    bool readableAfter;            // the file keeps what was written
};

std::ostream& operator<<(std::ostream& out, const LimitedType& t) { return out << t.name; }

class FullDisk : public testing::TestWithParam<LimitedType> {};

TEST_P(FullDisk, ReportsTheFailedWriteAndKeepsWhatWasWritten)
{
    const LimitedType& type = GetParam();
    TemporaryDirectory directory;
    WriteWav16(directory.file("noise.wav"), kServerRate, kServerChannels,
               Noise(size_t(kServerRate) * 5, kServerChannels, 5));
    BackgroundPlayer noise(directory.file("noise.wav"));

    const std::string path = directory.file(type.fileName);
    ProcessOptions options;
    // The limit as a shell sets it: SIGXFSZ at its default action, and the
    // sound server library's shared memory as it is configured.
    options.fileSizeLimit = type.sizeLimit;
    options.timeoutSeconds = 20;
    const ProcessResult run = RunRecorder({"-d", type.dataFormat, "-s", "4", path}, options);
    // The recorder has ended, at the limit: no more noise is needed.
    noise.Stop();

    EXPECT_TRUE(run.exited) << "signal " << run.termSignal;
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_TRUE(IsOneErrorLine(run.err, "AudioFileWritePackets failed (")) << run.err;
    const std::string bytes = ReadWholeFile(path);
    EXPECT_LE(bytes.size(), type.sizeLimit);
    if (type.readableAfter) {
        const ProbeResult probe = ProbeFile(path);
        ASSERT_TRUE(probe.ok) << "ffprobe cannot read what was written";
        EXPECT_GE(probe.duration, 0.5);
        EXPECT_TRUE(PlayerPlayedWholeFile(RunPlayer(path), path));
        // Whole packets only: nothing of the one the limit cut through.
        ProcessResult decode;
        EXPECT_TRUE(RunHelper("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &decode));
        EXPECT_EQ(decode.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FullDisk,
                         testing::Values(LimitedType{"wav", "full.wav", "lpcm", 250000, true},
                                         LimitedType{"caf", "full.caf", "lpcm", 250000, true},
                                         LimitedType{"aif", "full.aif", "lpcm", 250000, true},
                                         LimitedType{"au", "full.au", "lpcm", 250000, true},
                                         LimitedType{"wav_ulaw", "full.wav", "ulaw", 150001, true},
                                         LimitedType{"caf_ima4", "full.caf", "ima4", 150001, true},
                                         LimitedType{"aifc_ima4", "full.aifc", "ima4", 150001, true},
                                         LimitedType{"flac", "full.flac", "flac", 250000, true},
                                         LimitedType{"m4a", "full.m4a", "aac ", 20000, true},
                                         LimitedType{"adts", "full.aac", "aac ", 40000, true},
                                         LimitedType{"opus", "full.opus", "opus", 20000, true},
                                         // CAF with AAC or ALAC sets room for its packet table
                                         // aside ahead of the audio, an eighth of the limit here.
                                         LimitedType{"caf_aac", "full.caf", "aac ", 60000, true},
                                         LimitedType{"caf_alac", "full.caf", "alac", 390000, true},
                                         LimitedType{"caf_alac_small", "full.caf", "alac", 150000, true}),
                         [](const testing::TestParamInfo<LimitedType>& test) { return test.param.name; });

// The player needs no room on disk: a file size limit changes nothing.
TEST(FileSizeLimit, PlayerPlays)
{
    TemporaryDirectory directory;
    const std::string path = directory.file("tone.wav");
    WriteWav16(path, 44100, 2, Tone(44100, 2, 44100, 440, 8000));
    ProcessOptions options;
    options.fileSizeLimit = 100000;
    EXPECT_TRUE(PlayerPlayedWholeFile(RunPlayer(path, options), path));
}

struct ClosingType {
    const char* name;
    const char* fileName;
    size_t roomWhileRecording;  // bytes the file holds while recording and gives back at close
};

std::ostream& operator<<(std::ostream& out, const ClosingType& t) { return out << t.name; }

class RoomAtClose : public testing::TestWithParam<ClosingType> {};

// The index of these types (packet table, movie fragments) goes to the file
// with every buffer: a limit that leaves room for the packets and hardly
// more still lets the recording close cleanly and whole.
TEST_P(RoomAtClose, TheCloseNeedsNoRoomBeyondThePackets)
{
    const ClosingType& type = GetParam();
    TemporaryDirectory directory;
    const std::string path = directory.file(type.fileName);
    // Silence from the private server's input encodes to a few bytes a
    // packet, so recordings of the same length differ by a few bytes only.
    const std::vector<std::string> arguments = {"-d", "aac", "-s", "3", path};
    const ProcessResult free = RunRecorder(arguments);
    ASSERT_EQ(free.exitStatus, 0) << free.err;
    const size_t whole = ReadWholeFile(path).size();

    ProcessOptions options;
    options.fileSizeLimit = whole + type.roomWhileRecording + 512;
    const ProcessResult run = RunRecorder(arguments, options);
    EXPECT_TRUE(run.exited) << "signal " << run.termSignal;
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Recording...\n* recording done *\n");
    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok) << "ffprobe cannot read the closed file";
    EXPECT_NEAR(probe.duration, 3, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Types, RoomAtClose,
                         // A CAF file keeps room for its packet table ahead of
                         // the audio while it is recorded: here an eighth of the limit.
                         testing::Values(ClosingType{"m4a", "close.m4a", 0}, ClosingType{"mp4", "close.mp4", 0},
                                         ClosingType{"caf", "close.caf", 620192}),
                         [](const testing::TestParamInfo<ClosingType>& test) { return test.param.name; });

struct RoomType {
    const char* name;
    const char* fileName;
    const char* dataFormat;
    unsigned long long sizeLimit;
};

std::ostream& operator<<(std::ostream& out, const RoomType& t) { return out << t.name; }

class SmallLimit : public testing::TestWithParam<RoomType> {};

// A limit that lets one type record a few seconds lets every type record
// them: the room a CAF packet table keeps counts against the limit too.
TEST_P(SmallLimit, RecordsAsLongAsTheLimitAllows)
{
    const RoomType& type = GetParam();
    TemporaryDirectory directory;
    WriteWav16(directory.file("noise.wav"), kServerRate, kServerChannels,
               Noise(size_t(kServerRate) * 8, kServerChannels, 5));
    BackgroundPlayer noise(directory.file("noise.wav"));
    const std::string path = directory.file(type.fileName);
    ProcessOptions options;
    options.fileSizeLimit = type.sizeLimit;
    const ProcessResult run = RunRecorder({"-d", type.dataFormat, "-s", "5", path}, options);
    noise.Stop();
    EXPECT_TRUE(run.exited) << "signal " << run.termSignal;
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok) << "ffprobe cannot read the file";
    EXPECT_NEAR(probe.duration, 5, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Types, SmallLimit,
                         testing::Values(RoomType{"m4a", "small.m4a", "aac", 200 * 1024},
                                         RoomType{"caf", "small.caf", "aac", 200 * 1024}),
                         [](const testing::TestParamInfo<RoomType>& test) { return test.param.name; });

// A small filesystem of the test's own, filled to its last byte, or to all
// but its last page. Mounting needs privileges: started() is false where it
// is refused.
class FullFilesystem {
public:
    explicit FullFilesystem(bool leaveOnePage = false)
    {
        if (mount("tmpfs", mDirectory.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            return;
        mMounted = true;
        const int fd = open(mDirectory.file("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const std::vector<char> block(4096, 'x');
        off_t filled = 0;
        for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;)
            filled += n;
        const bool cut = !leaveOnePage || ftruncate(fd, filled - off_t(block.size())) == 0;
        close(fd);
        struct statvfs disk {};
        mFull = cut && statvfs(mDirectory.path().c_str(), &disk) == 0 &&
                disk.f_bavail * disk.f_frsize == (leaveOnePage ? 4096u : 0u);
    }
    ~FullFilesystem()
    {
        if (mMounted)
            umount2(mDirectory.path().c_str(), MNT_DETACH);
    }
    bool started() const { return mFull; }
    std::string file(const std::string& name) const { return mDirectory.file(name); }

private:
    TemporaryDirectory mDirectory{"full-disk", "/tmp"};
    bool mMounted = false;
    bool mFull = false;
};

struct RecordedType {
    const char* fileName;
    const char* dataFormat;
};

std::ostream& operator<<(std::ostream& out, const RecordedType& t) { return out << t.fileName; }

class NoRoomAtAll : public testing::TestWithParam<RecordedType> {};

TEST_P(NoRoomAtAll, LeavesNoFile)
{
    FullFilesystem disk;
    if (!disk.started())
        GTEST_SKIP() << "cannot mount a small filesystem here";
    const std::string path = disk.file(GetParam().fileName);
    const ProcessResult run = RunRecorder({"-d", GetParam().dataFormat, "-s", "1", path});
    EXPECT_TRUE(run.exited) << "signal " << run.termSignal;
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(IsOneErrorLine(run.err)) << run.err;
    EXPECT_NE(run.err.find("('full')"), std::string::npos) << run.err;
    struct stat info;
    EXPECT_NE(stat(path.c_str(), &info), 0) << "a file of " << info.st_size << " bytes was left";
}

INSTANTIATE_TEST_SUITE_P(Types, NoRoomAtAll,
                         testing::Values(RecordedType{"none.wav", "lpcm"}, RecordedType{"none.caf", "lpcm"},
                                         RecordedType{"none.aif", "lpcm"}, RecordedType{"none.au", "lpcm"},
                                         RecordedType{"none.m4a", "aac"}, RecordedType{"none.flac", "flac"},
                                         RecordedType{"none.aac", "aac"}, RecordedType{"none-aac.caf", "aac"}),
                         [](const testing::TestParamInfo<RecordedType>& test) {
                             std::string name = test.param.fileName;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

class OneFreePage : public testing::TestWithParam<RecordedType> {};

// Room for the header and hardly more: every type starts, and the write that
// runs out leaves a file that readers take, with whole packets only, or none
// at all where no such file can be made.
TEST_P(OneFreePage, StartsAndLeavesAReadableFileOrNone)
{
    FullFilesystem disk(true);
    if (!disk.started())
        GTEST_SKIP() << "cannot mount a small filesystem here";
    TemporaryDirectory directory;
    WriteWav16(directory.file("noise.wav"), kServerRate, kServerChannels,
               Noise(size_t(kServerRate) * 3, kServerChannels, 5));
    BackgroundPlayer noise(directory.file("noise.wav"));
    const std::string path = disk.file(GetParam().fileName);
    const ProcessResult run = RunRecorder({"-d", GetParam().dataFormat, "-s", "2", path});
    noise.Stop();
    EXPECT_TRUE(run.exited) << "signal " << run.termSignal;
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(IsOneErrorLine(run.err, "AudioFileWritePackets failed (")) << run.err;
    EXPECT_NE(run.err.find("('full')"), std::string::npos) << run.err;
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return;
    EXPECT_TRUE(ProbeFile(path).ok) << "ffprobe cannot read the " << info.st_size << " bytes left";
    ProcessResult decode;
    EXPECT_TRUE(RunHelper("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &decode));
    EXPECT_EQ(decode.err, "");
    EXPECT_TRUE(PlayerPlayedWholeFile(RunPlayer(path), path));
}

INSTANTIATE_TEST_SUITE_P(Types, OneFreePage,
                         testing::Values(RecordedType{"page.wav", "lpcm"}, RecordedType{"page.caf", "lpcm"},
                                         RecordedType{"page.aif", "lpcm"}, RecordedType{"page.au", "lpcm"},
                                         RecordedType{"page.flac", "flac"}, RecordedType{"page.opus", "opus"},
                                         RecordedType{"page.aac", "aac"}, RecordedType{"page-aac.caf", "aac"},
                                         RecordedType{"page-alac.caf", "alac"}),
                         [](const testing::TestParamInfo<RecordedType>& test) {
                             std::string name = test.param.fileName;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace
