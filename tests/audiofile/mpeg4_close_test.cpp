// The close of an MPEG-4 recording: its fragments indexed in place by a
// movie header appended at the end. Every step of it leaves the recording
// readable; the result is an ordinary movie of the exact length; the file
// keeps its links; any name the file system takes works.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "AudioFileTestSupport.h"
#include "EncodedSignal.h"
#include "audiofile/Mpeg4Close.h"

namespace {

struct CloseRow {
    const char* name;
    UInt32 type;
    const char* extension;
    UInt32 formatID;
    double rate;
    UInt32 channels;
    const char* encoder;
};

void PrintTo(const CloseRow& row, std::ostream* os) { *os << row.name; }

const CloseRow kCloseRows[] = {
    {"m4a_aac", kAudioFileM4AType, "m4a", kAudioFormatMPEG4AAC, 44100, 2, "aac"},
    {"m4a_alac", kAudioFileM4AType, "m4a", kAudioFormatALAC, 48000, 1, "alac"},
    {"mp4_aac", kAudioFileMPEG4Type, "mp4", kAudioFormatMPEG4AAC, 48000, 2, "aac"},
};

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteContents(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The first `count` packets of enc read back through our calls and by
// ffmpeg, which reports nothing wrong.
void ExpectPackets(const std::string& path, const Encoded& enc, size_t count, const std::string& state)
{
    SCOPED_TRACE(state);
    const PacketsRead read = ReadWholeFile(path, 16);
    ASSERT_EQ(read.status, 0) << FourCCText(UInt32(read.status));
    ASSERT_EQ(read.packets.size(), count);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(read.packets[i], enc.Packet(i)) << "packet " << i;
    }
    std::string complaints;
    EXPECT_TRUE(RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &complaints));
    EXPECT_EQ(complaints, "");
    EXPECT_EQ(ProbeStream(path, "nb_read_packets", true), std::to_string(count));
}

class Mpeg4Close : public ::testing::TestWithParam<CloseRow> {
protected:
    void SetUp() override
    {
        if (!FfmpegHasEncoder(GetParam().encoder))
            GTEST_SKIP() << "no " << GetParam().encoder;
        ASSERT_EQ(EncodeSignal(GetParam().formatID, GetParam().rate, GetParam().channels, 0, 1.5, &enc_), 0);
    }
    Encoded enc_;
};

TEST_P(Mpeg4Close, IsAnOrdinaryMovieOfTheExactLength)
{
    const CloseRow& row = GetParam();
    TemporaryDirectory dir;
    const std::string path = dir.file(std::string("take.") + row.extension);
    AudioFileID file = WriteEncodedRecording(path, row.type, enc_, 7);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(AudioFileClose(file), 0);

    const std::map<std::string, int> boxes = TopLevelBoxes(path);
    EXPECT_EQ(boxes, (std::map<std::string, int>{{"ftyp", 1}, {"mdat", 1}, {"moov", 1}}));
    ExpectPackets(path, enc_, enc_.descriptions.size(), "closed");
    const UInt64 frames = UInt64(row.rate * 1.5);
    EXPECT_EQ(ProbeStream(path, "duration_ts"), std::to_string(frames)) << "the edit list, to the frame";
    // ffmpeg's decoder skips the priming but, as for files of its own, plays
    // the last packet whole.
    const size_t decoded = FfmpegDecode(path).size() / row.channels;
    EXPECT_GE(decoded, frames);
    EXPECT_LT(decoded, frames + enc_.format.mFramesPerPacket);

    AudioFilePacketTableInfo table{};
    ASSERT_EQ(ReadPacketTableInfo(path, &table), 0);
    EXPECT_EQ(table.mNumberValidFrames, SInt64(frames));
    EXPECT_EQ(table.mPrimingFrames, SInt32(enc_.primingFrames));
}

// The close's steps run one by one on the fragmented file that a kill would
// leave, and a kill during the append is the file cut anywhere in it: every
// state holds every packet written.
TEST_P(Mpeg4Close, EveryStepLeavesTheWholeRecording)
{
    const CloseRow& row = GetParam();
    TemporaryDirectory dir;
    const std::string path = dir.file(std::string("take.") + row.extension);
    AudioFileID file = WriteEncodedRecording(path, row.type, enc_, 9);
    ASSERT_NE(file, nullptr);
    const std::string fragmented = Contents(path);
    ASSERT_EQ(AudioFileClose(file), 0);
    // The writer holds back the newest packet until the next write or the
    // close: the fragmented file has all the others.
    const size_t packets = enc_.descriptions.size() - 1;

    const std::string state = dir.file(std::string("state.") + row.extension);
    WriteContents(state, fragmented);
    ExpectPackets(state, enc_, packets, "fragmented, as a kill before the close leaves it");

    const int fd = open(state.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Mpeg4ClosePlan plan;
    ASSERT_EQ(Mpeg4PlanClose(fd, &plan), 0);
    EXPECT_EQ(plan.end, fragmented.size());
    // The fragment headers, kept one by one as a writer keeps them, make the
    // same movie header as those read from the file.
    Mpeg4FragmentHeaders kept;
    for (const auto& box : TopLevelBoxList(fragmented)) {
        if (box.first == "moof") {
            ASSERT_EQ(Mpeg4KeepFragmentHeader(fd, box.second, fragmented.size(), &kept), 0);
        }
    }
    EXPECT_GT(kept.offsets.size(), size_t(1));
    Mpeg4ClosePlan fromKept;
    ASSERT_EQ(Mpeg4PlanClose(fd, kept, &fromKept), 0);
    EXPECT_EQ(fromKept.movie, plan.movie);
    kept.offsets.pop_back();
    ASSERT_EQ(Mpeg4PlanClose(fd, kept, &fromKept), kPlatformBadFileData) << "an offset for each header";
    ASSERT_EQ(Mpeg4WriteHiddenMovie(fd, plan), 0);
    const std::string hidden = Contents(state);
    for (size_t cut : {size_t(1), size_t(8), plan.movie.size() / 2, plan.movie.size() - 1}) {
        WriteContents(state, hidden.substr(0, fragmented.size() + cut));
        ExpectPackets(state, enc_, packets, "killed " + std::to_string(cut) + " bytes into the new header");
    }
    WriteContents(state, hidden);
    ExpectPackets(state, enc_, packets, "new header written, hidden");
    ASSERT_EQ(Mpeg4RevealMovie(fd, plan), 0);
    ExpectPackets(state, enc_, packets, "two movie headers");
    ASSERT_EQ(Mpeg4RetireFragments(fd, plan), 0);
    close(fd);
    ExpectPackets(state, enc_, packets, "closed");
    EXPECT_EQ(TopLevelBoxes(state), (std::map<std::string, int>{{"ftyp", 1}, {"mdat", 1}, {"moov", 1}}));
}

// Links stay: the close writes through a symbolic link into its target,
// and a file with another hard link keeps its inode.
TEST_P(Mpeg4Close, KeepsTheFilesLinks)
{
    const CloseRow& row = GetParam();
    TemporaryDirectory dir;
    ASSERT_EQ(mkdir(dir.file("takes").c_str(), 0755), 0);
    const std::string target = dir.file(std::string("takes/real.") + row.extension);
    const std::string hard = dir.file(std::string("hard.") + row.extension);
    const std::string link = dir.file(std::string("link.") + row.extension);
    WriteContents(target, "old");
    ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);

    AudioFileID file = WriteEncodedRecording(link, row.type, enc_, 7);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(AudioFileClose(file), 0);

    struct stat linkInfo, after;
    ASSERT_EQ(lstat(link.c_str(), &linkInfo), 0);
    EXPECT_TRUE(S_ISLNK(linkInfo.st_mode)) << "the link was replaced";
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(TopLevelBoxes(target).count("moof"), 0u);
    EXPECT_EQ(Contents(hard), Contents(target));
    ExpectPackets(target, enc_, enc_.descriptions.size(), "through the links");
}

// Without room for the new header (a full disk, a file size limit) the
// close cuts off what it appended: the file stays fragmented, and whole.
TEST_P(Mpeg4Close, WithoutRoomForItsHeaderStaysFragmentedAndWhole)
{
    const CloseRow& row = GetParam();
    TemporaryDirectory dir;
    const std::string path = dir.file(std::string("take.") + row.extension);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AudioFileID file = WriteEncodedRecording(path, row.type, enc_, 7);
        struct stat info;
        if (!file || stat(path.c_str(), &info) != 0)
            _exit(2);
        // Room for the last fragment, which holds the packet held back, and
        // not for a movie header.
        const rlim_t room = rlim_t(info.st_size) + 256 + enc_.descriptions.back().mDataByteSize;
        const rlimit limit{room, room};
        signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(3);
        _exit(AudioFileClose(file) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(TopLevelBoxes(path).count("moof"), 0u);
    ExpectPackets(path, enc_, enc_.descriptions.size(), "closed without room for the new header");
}

// A name of the longest length the file system takes closes like any
// other, and nothing is left beside it.
TEST_P(Mpeg4Close, WorksForTheLongestName)
{
    const CloseRow& row = GetParam();
    TemporaryDirectory dir;
    const long nameMax = pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 8);
    const std::string extension = std::string(".") + row.extension;
    const std::string name = std::string(size_t(nameMax) - extension.size(), 'n') + extension;
    AudioFileID file = WriteEncodedRecording(dir.file(name), row.type, enc_, 7);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(AudioFileClose(file), 0);
    EXPECT_EQ(TopLevelBoxes(dir.file(name)).count("moof"), 0u);
    std::string listing;
    ASSERT_TRUE(RunCommand("ls -A '" + dir.path() + "'", &listing));
    EXPECT_EQ(listing, name + "\n");
}

INSTANTIATE_TEST_SUITE_P(AudioFileMpeg4, Mpeg4Close, ::testing::ValuesIn(kCloseRows),
                         [](const ::testing::TestParamInfo<CloseRow>& test) { return std::string(test.param.name); });

// One byte past the longest name is refused with a status that says so.
TEST(AudioFileNames, TooLongANameSaysSo)
{
    TemporaryDirectory dir;
    const long nameMax = pathconf(dir.path().c_str(), _PC_NAME_MAX);
    const std::string name = std::string(size_t(nameMax) + 1 - 4, 'n') + ".m4a";
    const AudioStreamBasicDescription format = PackedPcmFormat(44100, 2, 16, kAudioFormatFlagIsSignedInteger);
    Url url(dir.file(name));
    AudioFileID file = nullptr;
    EXPECT_EQ(AudioFileCreateWithURL(url, kAudioFileWAVEType, &format, kAudioFileFlags_EraseFile, &file),
              kPlatformNameTooLong);
    EXPECT_EQ(file, nullptr);
}

}  // namespace
