// The sample-table reader of ordinary MPEG-4 AAC movies against the
// general reader (the container back-ends) on the same files: the same format,
// cookie, speakers, bound, priming and packets. Files it leaves to the
// general reader are declined and still read through the file calls.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "AudioFileTestSupport.h"
#include "EncodedSignal.h"
#include "audiofile/ContainerBackEnd.h"
#include "audiofile/Mpeg4Reader.h"

namespace {

// A row with taken false still has to open in the general reader; the test then stops, since there
// is no second reading to compare.
struct ReaderRow {
    const char* name;
    const char* command;  // %s: the output path; empty: our own recording
    const char* encoder;
    bool taken;  // read by the sample-table reader
};

void PrintTo(const ReaderRow& row, std::ostream* os) { *os << row.name; }

// Adjacent string literals join, so each row only adds its output options after the trailing
// space. The length matters to the test, which wants more than 20 packets: at 22050 Hz, 1.3 s is
// 28665 frames, or about 28 AAC packets of 1024.
#define TONE "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1.3 "
const ReaderRow kRows[] = {
    {"ffmpeg_stereo", TONE "-ac 2 -c:a aac -b:a 96k %s", "aac", true},
    {"ffmpeg_mono_48k_index_first", TONE "-ar 48000 -c:a aac -movflags +faststart %s", "aac", true},
    {"ffmpeg_22050", TONE "-ar 22050 -ac 2 -c:a aac %s", "aac", true},
    {"ffmpeg_no_edit_list", TONE "-ac 2 -c:a aac -use_editlist 0 %s", "aac", true},
    {"ffmpeg_ipod", TONE "-ac 2 -c:a aac -f ipod %s", "aac", true},
    {"our_recording", "", "aac", true},
    {"fragmented", TONE "-ac 2 -c:a aac -movflags frag_keyframe+empty_moov %s", "aac", false},
    {"six_channels", TONE "-ac 6 -c:a aac %s", "aac", false},
    {"alac", TONE "-ac 2 -c:a alac %s", "alac", false},
};
#undef TONE

struct Opened {
    std::unique_ptr<AudioFileObject> object;
    bool ok = false;
};

// Opens path on a descriptor of its own, so two readers of one file don't move each other's
// position. A refusal is reported through ok, with no test failure raised here, because some rows
// expect it.
Opened OpenWith(bool sampleTable, const std::string& path)
{
    Opened opened;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return opened;
    if (sampleTable) {
        opened.ok = Mpeg4ReaderOpen(fd, &opened.object);
    } else {
        // Starting from the "not an audio file" status lets the loop enter. A back end that
        // answers the same passes the file on to the next; any other status, success or error,
        // ends the search.
        OSStatus status = kPlatformNotAudioFile;
        for (size_t i = 0; i < kContainerBackEndCount && status == kPlatformNotAudioFile; ++i)
            status = kContainerBackEnds[i]->open(fd, &opened.object);
        opened.ok = status == 0;
    }
    // The descriptor is closed here only when no reader took the file; after a successful open it
    // has to stay open for the object's later reads.
    if (!opened.ok)
        close(fd);
    return opened;
}

struct Packets {
    std::vector<std::vector<UInt8>> bytes;
    std::vector<AudioStreamPacketDescription> descriptions;
};

// count packets from first on (fewer at the end), read chunk at a time.
Packets ReadPackets(AudioFileObject& file, SInt64 first, UInt32 count, UInt32 chunk)
{
    Packets out;
    // Room for chunk packets of the largest size the reader admits to, so a full chunk fits
    // whatever its packets are. The cast widens before the multiplication.
    const UInt32 bound = file.PacketSizeUpperBound();
    std::vector<UInt8> buffer(size_t(bound) * chunk);
    std::vector<AudioStreamPacketDescription> d(chunk);
    for (SInt64 next = first; out.bytes.size() < count;) {
        // The last request shrinks to what is still wanted: a count of 5 read 3 at a time asks for
        // 3, then 2.
        UInt32 n = std::min<UInt32>(chunk, count - UInt32(out.bytes.size())), bytes = 0;
        EXPECT_EQ(file.ReadPackets(next, &n, buffer.data(), &bytes, d.data()), 0);
        // End of file is a successful read of no packets. Callers that pass UINT32_MAX to get
        // everything leave the loop here, and the d[n - 1] below relies on n being at least 1.
        if (n == 0)
            break;
        for (UInt32 i = 0; i < n; ++i) {
            // Copied out because the next round overwrites the buffer.
            out.bytes.emplace_back(buffer.begin() + d[i].mStartOffset,
                                   buffer.begin() + d[i].mStartOffset + d[i].mDataByteSize);
            out.descriptions.push_back(d[i]);
        }
        // The byte count must reach exactly to the end of the last packet handed out.
        EXPECT_EQ(bytes, d[n - 1].mStartOffset + d[n - 1].mDataByteSize);
        next += n;
    }
    return out;
}

void ExpectSamePackets(const Packets& ours, const Packets& general, const std::string& what)
{
    SCOPED_TRACE(what);
    // The sizes must match before the loop indexes both lists. A fatal failure returns from this
    // helper only; the calling test goes on.
    ASSERT_EQ(ours.bytes.size(), general.bytes.size());
    for (size_t i = 0; i < ours.bytes.size(); ++i) {
        ASSERT_EQ(ours.bytes[i], general.bytes[i]) << "packet " << i;
        // Start offsets are left out of the comparison: they count from the start of each read's
        // buffer, so they differ when the two sides read in chunks of 7 and 16.
        EXPECT_EQ(ours.descriptions[i].mVariableFramesInPacket, general.descriptions[i].mVariableFramesInPacket);
    }
}

class Mpeg4Reader : public ::testing::TestWithParam<ReaderRow> {
protected:
    std::string MakeFile(const ReaderRow& row)
    {
        const std::string path = dir_.file("take.m4a");
        if (*row.command) {
            std::string command = row.command;
            // Every non-empty command needs a %s: without one, find returns npos and replace
            // throws. The quotes keep the path one shell word.
            command.replace(command.find("%s"), 2, "'" + path + "'");
            EXPECT_TRUE(RunCommand(command)) << command;
            return path;
        }
        Encoded enc;
        EXPECT_EQ(EncodeSignal(kAudioFormatMPEG4AAC, 44100, 2, 0, 1.3, &enc), 0);
        AudioFileID file = WriteEncodedRecording(path, kAudioFileM4AType, enc, 7);
        EXPECT_EQ(AudioFileClose(file), 0);
        return path;
    }

    TemporaryDirectory dir_;
};

TEST_P(Mpeg4Reader, ReadsWhatTheGeneralReaderReads)
{
    const ReaderRow& row = GetParam();
    if (!FfmpegHasEncoder(row.encoder))
        GTEST_SKIP() << "ffmpeg has no " << row.encoder << " encoder";
    const std::string path = MakeFile(row);
    Opened ours = OpenWith(true, path);
    Opened general = OpenWith(false, path);
    ASSERT_TRUE(general.ok);
    ASSERT_EQ(ours.ok, row.taken);
    if (!row.taken)
        return;
    AudioFileObject& a = *ours.object;
    AudioFileObject& b = *general.object;

    // The format structure is a double and eight 32-bit fields with no padding, so comparing bytes
    // compares every field, the reserved one included.
    EXPECT_EQ(std::memcmp(&a.format, &b.format, sizeof a.format), 0);
    EXPECT_EQ(a.channelLabels, b.channelLabels);
    EXPECT_EQ(a.MagicCookie(), b.MagicCookie());
    EXPECT_EQ(a.PacketSizeUpperBound(), b.PacketSizeUpperBound());
    EXPECT_NEAR(a.EstimatedDuration(), b.EstimatedDuration(), 1e-6);
    AudioFilePacketTableInfo ta{}, tb{};
    const OSStatus sa = a.PacketTableInfo(&ta), sb = b.PacketTableInfo(&tb);
    // The statuses need only agree, not be zero.
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(ta.mNumberValidFrames, tb.mNumberValidFrames);
    EXPECT_EQ(ta.mPrimingFrames, tb.mPrimingFrames);
    EXPECT_EQ(ta.mRemainderFrames, tb.mRemainderFrames);

    const Packets all = ReadPackets(b, 0, UINT32_MAX, 16);
    // Also keeps the seeks below inside the file: with 21 packets the middle is 10, and packets 10
    // to 14 exist.
    ASSERT_GT(all.bytes.size(), 20u);
    ExpectSamePackets(ReadPackets(a, 0, UINT32_MAX, 7), all, "forward");
    // Out of order, as a player that seeks reads: the middle, then the start.
    const UInt32 middle = UInt32(all.bytes.size() / 2);
    ExpectSamePackets(ReadPackets(a, middle, 5, 3), ReadPackets(b, middle, 5, 3), "middle");
    ExpectSamePackets(ReadPackets(a, 1, 4, 4), ReadPackets(b, 1, 4, 4), "start");
    // Both start nonzero, so the zeros expected below must have been written by the call. Packet
    // numbers start at 0, which makes the packet count the first position past the end.
    UInt32 none = 4, bytes = 1;
    std::vector<UInt8> buffer(size_t(a.PacketSizeUpperBound()) * none);
    EXPECT_EQ(a.ReadPackets(SInt64(all.bytes.size()), &none, buffer.data(), &bytes, nullptr), 0);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(a.ReadPackets(-1, &none, buffer.data(), &bytes, nullptr), kPlatformInvalidPacket);
}

INSTANTIATE_TEST_SUITE_P(Files, Mpeg4Reader, ::testing::ValuesIn(kRows),
                         [](const auto& param) { return std::string(param.param.name); });

// An index whose packets lie partly past the end of the file (a copy cut
// short): the packets that lie wholly in it, then the end.
TEST(Mpeg4ReaderCutShort, HandsOutThePacketsStillInTheFile)
{
    if (!FfmpegHasEncoder("aac"))
        GTEST_SKIP() << "ffmpeg has no aac encoder";
    TemporaryDirectory dir;
    const std::string path = dir.file("whole.m4a");
    // With faststart the index comes before the audio, so cutting the file in half removes packets
    // and leaves the index complete.
    ASSERT_TRUE(RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1.3 -c:a aac -movflags "
                           "+faststart '" +
                           path + "'"));
    Opened whole = OpenWith(true, path);
    ASSERT_TRUE(whole.ok);
    // Read before the truncation, which shortens the same file that this reader has open.
    const Packets all = ReadPackets(*whole.object, 0, UINT32_MAX, 16);
    ASSERT_GT(all.bytes.size(), 20u);

    // Opened at its end, the stream's position is the file size.
    const off_t size = off_t(std::ifstream(path, std::ios::binary | std::ios::ate).tellg());
    ASSERT_EQ(truncate(path.c_str(), size / 2), 0);
    Opened cut = OpenWith(true, path);
    ASSERT_TRUE(cut.ok);
    const Packets left = ReadPackets(*cut.object, 0, UINT32_MAX, 16);
    ASSERT_GT(left.bytes.size(), 0u);
    // Some packets must be lost and some kept, or the cut has tested nothing; the loop then checks
    // that those kept are the first ones, unchanged.
    ASSERT_LT(left.bytes.size(), all.bytes.size());
    for (size_t i = 0; i < left.bytes.size(); ++i)
        ASSERT_EQ(left.bytes[i], all.bytes[i]) << "packet " << i;
    // What is left is about half of the audio: packets stop where the file does.
    EXPECT_NEAR(double(left.bytes.size()) / double(all.bytes.size()), 0.5, 0.1);
}

}  // namespace
