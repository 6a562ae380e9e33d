// Our own reader of linear PCM in WAVE, AIFF, AIFC and NeXT/Sun files
// against the FFmpeg demuxers: for every file it takes, the same data
// format and the same bytes in every packet; every file it leaves alone is
// one the FFmpeg-backed reader still reads.
#include <fcntl.h>

#include "AudioFileTestSupport.h"
#include "audiofile/SimpleContainerReader.h"
#include "ffmpeg/FfmpegReader.h"

namespace {

// One file made by a command line tool, and which of the two readers must take it.
struct SimpleRow {
    // Also the GoogleTest name of the row, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Run by a shell, as some rows redirect their output. Only the first %s is replaced, so a
    // command can name its output just once.
    const char* command;  // %s: the output path without extension
    const char* extension;
    bool ours;      // false: left to the FFmpeg-backed reader
    // The two cuts, 1001 and 999, are no multiple of the 4-byte stereo frame, so the file ends
    // inside a frame while its header still promises the full length.
    long cutBytes;  // taken off the end afterwards, as from a recording cut short
};

void PrintTo(const SimpleRow& row, std::ostream* os) { *os << row.name; }

// A macro and not a constant, because the table joins it to the rest of each command as adjacent
// string literals.
#define TONE "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.25 "
#define ODD "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.125 "

// The rows writing to pipe:1 leave ffmpeg unable to go back and fill in the sizes, so the reader
// meets a header without them. The rows at the end with ours false hold companded, ADPCM or FLAC
// data, which the simple reader must turn down.
const SimpleRow kRows[] = {
    {"wave_s16", TONE "-ac 2 -c:a pcm_s16le %s.wav", "wav", true, 0},
    {"wave_u8_odd_length", ODD "-c:a pcm_u8 %s.wav", "wav", true, 0},
    {"wave_s24", TONE "-c:a pcm_s24le %s.wav", "wav", true, 0},
    {"wave_s32", TONE "-ac 2 -c:a pcm_s32le %s.wav", "wav", true, 0},
    {"wave_f32", TONE "-c:a pcm_f32le %s.wav", "wav", true, 0},
    {"wave_f64", TONE "-ac 2 -c:a pcm_f64le %s.wav", "wav", true, 0},
    {"wave_extensible", "sox -n -r 48000 -c 3 -b 24 %s.wav synth 0.25 sine 440", "wav", true, 0},
    {"wave_list_chunk_first", TONE "-metadata title=tone -c:a pcm_s16le %s.wav", "wav", true, 0},
    {"wave_unknown_sizes", TONE "-ac 2 -c:a pcm_s16le -f wav pipe:1 > %s.wav", "wav", true, 0},
    {"wave_cut_short", TONE "-ac 2 -c:a pcm_s16le %s.wav", "wav", true, 1001},
    {"aiff_s8", TONE "-c:a pcm_s8 -f aiff %s.aiff", "aiff", true, 0},
    {"aiff_s16", TONE "-ac 2 -c:a pcm_s16be %s.aiff", "aiff", true, 0},
    {"aiff_s24", TONE "-c:a pcm_s24be %s.aiff", "aiff", true, 0},
    {"aiff_s32", TONE "-c:a pcm_s32be %s.aiff", "aiff", true, 0},
    {"aiff_cut_short", TONE "-ac 2 -c:a pcm_s16be %s.aiff", "aiff", true, 999},
    {"aifc_sowt", TONE "-ac 2 -c:a pcm_s16le -f aiff %s.aifc", "aifc", true, 0},
    {"aifc_fl32", TONE "-c:a pcm_f32be -f aiff %s.aifc", "aifc", true, 0},
    {"aifc_fl64", TONE "-c:a pcm_f64be -f aiff %s.aifc", "aifc", true, 0},
    {"next_s8", TONE "-c:a pcm_s8 %s.au", "au", true, 0},
    {"next_s16", TONE "-ac 2 -c:a pcm_s16be %s.au", "au", true, 0},
    {"next_s24", TONE "-c:a pcm_s24be %s.au", "au", true, 0},
    {"next_s32", TONE "-c:a pcm_s32be %s.au", "au", true, 0},
    {"next_f32", TONE "-c:a pcm_f32be %s.au", "au", true, 0},
    {"next_f64", TONE "-c:a pcm_f64be %s.au", "au", true, 0},
    {"next_unknown_size", TONE "-c:a pcm_s16be -f au pipe:1 > %s.au", "au", true, 0},
    {"wave_mulaw", TONE "-c:a pcm_mulaw %s.wav", "wav", false, 0},
    {"wave_ima_adpcm", TONE "-c:a adpcm_ima_wav %s.wav", "wav", false, 0},
    {"aifc_ima4", TONE "-c:a adpcm_ima_qt -f aiff %s.aifc", "aifc", false, 0},
    {"next_alaw", TONE "-c:a pcm_alaw %s.au", "au", false, 0},
    {"flac", TONE "-c:a flac %s.flac", "flac", false, 0},
};
#undef TONE
#undef ODD

// Opens path with the simple reader or the FFmpeg-backed one and leaves the result in status. Each
// call opens a descriptor of its own, so two readers of one file don't move each other's position.
std::unique_ptr<AudioFileObject> Open(const std::string& path, bool ours, OSStatus* status)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::unique_ptr<AudioFileObject> object;
    *status = ours ? SimpleContainerOpen(fd, &object) : FfmpegReaderOpen(fd, &object);
    // A reader that fails leaves the descriptor to its caller; after a success it must stay open
    // for the object to read from.
    if (*status)
        close(fd);
    return object;
}

// Every packet, read in runs of an awkward length.
std::vector<UInt8> AllPackets(AudioFileObject& file, SInt64* packets)
{
    const UInt32 bound = file.PacketSizeUpperBound();
    // Room for 1000 packets of the largest size, which has to match the count asked for below.
    std::vector<UInt8> all, buffer(bound * 1000);
    *packets = 0;
    for (;;) {
        UInt32 count = 1000, bytes = 0;
        // The end of the file shows as a count of 0. An error ends the loop too, and the caller
        // sees it only through the totals it compares.
        if (file.ReadPackets(*packets, &count, buffer.data(), &bytes, nullptr) != 0 || count == 0)
            break;
        // Only the bytes reported are kept, as a run may be short: 11025 packets could come as
        // eleven runs of 1000 and one of 25.
        all.insert(all.end(), buffer.begin(), buffer.begin() + bytes);
        *packets += count;
    }
    return all;
}

class SimpleReader : public ::testing::TestWithParam<SimpleRow> {};

TEST_P(SimpleReader, ReadsWhatTheDemuxerReads)
{
    const SimpleRow& row = GetParam();
    TemporaryDirectory dir;
    std::string command = row.command;
    command.replace(command.find("%s"), 2, dir.file("made"));
    ASSERT_TRUE(RunCommand(command)) << command;
    const std::string path = dir.file("made") + "." + row.extension;
    // Cut after the tool has finished, so the header keeps the sizes of the whole file.
    if (row.cutBytes) {
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        ASSERT_EQ(truncate(path.c_str(), info.st_size - row.cutBytes), 0);
    }

    OSStatus status = 0;
    std::unique_ptr<AudioFileObject> ours = Open(path, true, &status);
    // A refusal has to be this very status, and the FFmpeg-backed reader must then open the same
    // file. There is nothing to compare after that, so the test ends here.
    if (!row.ours) {
        EXPECT_EQ(FourCCText(UInt32(status)), "dta?");
        std::unique_ptr<AudioFileObject> theirs = Open(path, false, &status);
        EXPECT_EQ(status, 0) << "the demuxers still read it";
        return;
    }
    ASSERT_EQ(status, 0) << FourCCText(UInt32(status));
    std::unique_ptr<AudioFileObject> theirs = Open(path, false, &status);
    ASSERT_EQ(status, 0) << FourCCText(UInt32(status));

    EXPECT_EQ(std::memcmp(&ours->format, &theirs->format, sizeof(AudioStreamBasicDescription)), 0)
        << "rate " << ours->format.mSampleRate << " / " << theirs->format.mSampleRate << ", flags "
        << ours->format.mFormatFlags << " / " << theirs->format.mFormatFlags << ", bits "
        << ours->format.mBitsPerChannel << " / " << theirs->format.mBitsPerChannel;
    EXPECT_EQ(ours->PacketSizeUpperBound(), theirs->PacketSizeUpperBound());
    EXPECT_TRUE(ours->MagicCookie().empty());
    SInt64 ourPackets = 0, theirPackets = 0;
    const std::vector<UInt8> ourBytes = AllPackets(*ours, &ourPackets);
    const std::vector<UInt8> theirBytes = AllPackets(*theirs, &theirPackets);
    // Without this, two readers that both found nothing would count as agreeing.
    EXPECT_GT(ourPackets, 0);
    EXPECT_EQ(ourPackets, theirPackets);
    EXPECT_TRUE(ourBytes == theirBytes) << "the samples differ";
    EXPECT_EQ(ours->Close(), 0);
    EXPECT_EQ(theirs->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(FilesMadeByTools, SimpleReader, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SimpleRow>& test) { return std::string(test.param.name); });

// Headers that do not add up are never taken: the FFmpeg-backed reader
// decides whether they are damaged.
TEST(SimpleReaderHeaders, LeavesInconsistentHeadersAlone)
{
    // One change to the header of a good file: bytes go over what lies at offset, in little-endian
    // order for the numbers. For example, {3, 0} at 32 claims a block of 3 bytes where two 16-bit
    // channels take 4.
    struct Patch {
        const char* name;
        size_t offset;
        std::vector<UInt8> bytes;
    };
    // A 16-bit stereo WAVE file from our own writer's layout: fmt at 12, data at 36.
    const Patch patches[] = {
        {"no channels", 22, {0, 0}},
        {"no rate", 24, {0, 0, 0, 0}},
        {"block align off", 32, {3, 0}},
        {"12-bit samples", 34, {12, 0}},
        {"data before fmt", 12, {'d', 'a', 't', 'a'}},
        {"big-endian RIFX", 0, {'R', 'I', 'F', 'X'}},
    };
    TemporaryDirectory dir;
    const std::string base = dir.file("base.wav");
    // The bitexact and map_metadata options keep a metadata chunk from landing before the data,
    // which would shift the offsets in the patches.
    ASSERT_TRUE(RunCommand("ffmpeg -v error -y -f lavfi -i sine=duration=0.1 -ac 2 -c:a pcm_s16le -bitexact "
                           "-map_metadata -1 '" +
                           base + "'"));
    for (const Patch& patch : patches) {
        // The base file is read afresh for each patch, so that no file carries more than one
        // change.
        FILE* in = fopen(base.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        // 64 KiB holds it all: 0.1 seconds of 16-bit stereo at 44100 Hz is 17640 bytes plus the
        // header. The resize below then trims the buffer to what was read.
        std::vector<UInt8> bytes(1 << 16);
        bytes.resize(fread(bytes.data(), 1, bytes.size(), in));
        fclose(in);
        // The patches are only right for this layout, so a tool that writes another one stops the
        // test here.
        ASSERT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data") << "layout of the base file";
        // Overwrites without inserting, so the file keeps its length and only the patched field is
        // wrong.
        std::copy(patch.bytes.begin(), patch.bytes.end(), bytes.begin() + long(patch.offset));
        const std::string path = dir.file("patched.wav");
        FILE* out = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
        OSStatus status = 0;
        std::unique_ptr<AudioFileObject> ours = Open(path, true, &status);
        EXPECT_EQ(FourCCText(UInt32(status)), "dta?") << patch.name;
    }
}

}  // namespace
