// Damaged and foreign input: truncations, bit flips, empty files, random
// bytes, text, folders, FIFOs and devices give a status or a clean read,
// never a crash, a hang, or a read past the buffer.
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>

#include "AudioFileTestSupport.h"

namespace {

// Reads a whole file into memory. A file that cannot be opened gives the same empty vector as an
// empty one, so callers that need content check for it.
std::vector<UInt8> Slurp(const std::string& path)
{
    std::vector<UInt8> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    UInt8 buffer[65536];
    size_t got;
    // A short read is not taken as the end; the loop runs until fread delivers nothing.
    while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(f);
    return bytes;
}

// Writes the bytes as the file's entire content. Mode "wb" drops what was there, which the damage
// tests need, as they write one path again and again with varying lengths. A fatal check in here
// leaves only this function; the caller carries on with the failure recorded.
void Spill(const std::string& path, const UInt8* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // An empty file is made by opening and closing alone, so data may be null when size is 0.
    if (size) {
        ASSERT_EQ(fwrite(data, 1, size, f), size);
    }
    fclose(f);
}

// Opens the file and, when that works, uses every property and reads
// every packet into a buffer sized by the promised bound, with a guard
// zone behind it that must stay untouched.
OSStatus Exercise(const std::string& path)
{
    Url url(path);
    AudioFileID file = nullptr;
    OSStatus status = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file);
    // A refusal is a valid outcome and leaves no file to close. The caller decides whether the
    // status is the right one.
    if (status)
        return status;
    AudioStreamBasicDescription format{};
    UInt32 size = sizeof(format);
    // From here on the file counts as readable, so it must name a format and a usable packet
    // bound. These checks are non-fatal because fatal ones cannot be used in a function that
    // returns a value.
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &format), 0);
    EXPECT_NE(format.mFormatID, 0u);
    UInt32 bound = 0;
    size = sizeof(bound);
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyPacketSizeUpperBound, &size, &bound), 0);
    EXPECT_GT(bound, 0u);
    EXPECT_LE(bound, 16u << 20) << "a bound that a player can allocate";
    UInt32 cookieSize = 0;
    // The cookie is optional: a status or a size of 0 just means that there is none to fetch.
    if (AudioFileGetPropertyInfo(file, kAudioFilePropertyMagicCookieData, &cookieSize, nullptr) == 0 && cookieSize) {
        std::vector<UInt8> cookie(cookieSize);
        EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyMagicCookieData, &cookieSize, cookie.data()), 0);
    }
    constexpr UInt32 kChunk = 8;
    constexpr size_t kGuard = 64;
    // Eight packets at the promised bound plus the guard. A bound of 1024 gives 8 * 1024 + 64 =
    // 8256 bytes, of which the last 64 must keep 0xA5. The minimum limits the allocation when a
    // damaged file reports an absurd bound.
    std::vector<UInt8> buffer(size_t(kChunk) * std::min<UInt32>(bound, 16u << 20) + kGuard, 0xA5);
    AudioStreamPacketDescription descriptions[kChunk];
    SInt64 next = 0;
    // The limit ends the test on files whose header claims an enormous number of packets: at most
    // 800000 are read.
    for (int reads = 0; reads < 100000; ++reads) {
        UInt32 count = kChunk, bytes = 0;
        OSStatus readStatus = AudioFileReadPackets(file, false, &bytes, descriptions, next, &count, buffer.data());
        // An error in mid-file ends the reading without failing the test, since damaged data may
        // well give one.
        if (readStatus || count == 0)
            break;
        EXPECT_LE(count, kChunk);
        EXPECT_LE(bytes, size_t(kChunk) * bound);
        // Goes on from what was delivered, which may be fewer packets than asked for.
        next += count;
    }
    for (size_t i = buffer.size() - kGuard; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], 0xA5);
    }
    // Back to the start once more, as a player that loops would.
    UInt32 count = 1;
    // Passes null for the byte count and ignores the status: the call only has to return cleanly.
    AudioFileReadPackets(file, false, nullptr, descriptions, 0, &count, buffer.data());
    AudioFileClose(file);
    // The result tells only whether the file opened; statuses from reading are not passed on.
    return 0;
}

// One kind of file to be damaged, made by an outside tool when the test runs.
struct Fixture {
    const char* name;
    const char* command;  // %s: output path without extension
    // Must match the ending the command gives its output, because SetUp looks for the file under
    // this name.
    const char* extension;
    // The ffmpeg encoder without which the test is skipped, or null when none is checked for.
    const char* needsEncoder;
};

// Lets GoogleTest show the fixture's name in its messages instead of the raw bytes of the struct.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

// The MPEG-4 rows use faststart, which moves the index ahead of the sound and so into the leading
// bytes that the tests damage.
const Fixture kFixtures[] = {
    {"wav", "sox -n -r 8000 -c 2 -b 16 %s.wav synth 0.2 sine 440", "wav", nullptr},
    {"aiff", "sox -n -r 8000 -c 1 -b 16 %s.aiff synth 0.2 sine 440", "aiff", nullptr},
    {"aifc_ima4", "ffmpeg -v error -f lavfi -i sine=sample_rate=8000:duration=0.2 -c:a adpcm_ima_qt -f aiff %s.aifc",
     "aifc", nullptr},
    {"au", "sox -n -r 8000 -c 1 -e mu-law %s.au synth 0.2 sine 440", "au", nullptr},
    {"m4a", "ffmpeg -v error -f lavfi -i sine=sample_rate=22050:duration=0.3 -c:a aac -movflags +faststart %s.m4a",
     "m4a", "aac"},
    {"alac", "ffmpeg -v error -f lavfi -i sine=sample_rate=22050:duration=0.3 -c:a alac -movflags +faststart %s.m4a",
     "m4a", "alac"},
    {"adts", "ffmpeg -v error -f lavfi -i sine=sample_rate=22050:duration=0.3 -c:a aac -f adts %s.aac", "aac", "aac"},
    {"flac", "ffmpeg -v error -f lavfi -i sine=sample_rate=8000:duration=0.3 -c:a flac %s.flac", "flac", "flac"},
    {"mp3", "ffmpeg -v error -f lavfi -i sine=sample_rate=22050:duration=0.3 -c:a libmp3lame %s.mp3", "mp3",
     "libmp3lame"},
    {"vorbis", "ffmpeg -v error -f lavfi -i sine=sample_rate=22050:duration=0.3 -c:a libvorbis %s.ogg", "ogg",
     "libvorbis"},
    {"opus", "ffmpeg -v error -f lavfi -i sine=sample_rate=48000:duration=0.3 -c:a libopus %s.opus", "opus", "libopus"},
    {"caf", "ffmpeg -v error -f lavfi -i sine=sample_rate=8000:duration=0.2 -c:a pcm_s16be %s.caf", "caf", nullptr},
};

// Makes the fixture anew for each test and keeps its bytes in memory. The tests write altered
// copies to a second path, so damage from one round does not carry over to the next.
class DamagedFile : public ::testing::TestWithParam<Fixture> {
protected:
    void SetUp() override
    {
        const Fixture& f = GetParam();
        if (f.needsEncoder && !FfmpegHasEncoder(f.needsEncoder))
            GTEST_SKIP() << "no " << f.needsEncoder;
        std::string command = f.command;
        // Replaces each "%s" with the path lacking its extension, so "%s.wav" becomes fixture.wav
        // in the temporary folder.
        for (size_t at; (at = command.find("%s")) != std::string::npos;)
            command.replace(at, 2, dir.file("fixture"));
        ASSERT_TRUE(RunCommand(command)) << command;
        original = Slurp(dir.file("fixture.") + f.extension);
        ASSERT_GT(original.size(), 100u);
        // Without this a fixture that is refused from the start would let the damage tests pass
        // while proving nothing.
        ASSERT_EQ(Exercise(dir.file("fixture.") + f.extension), 0) << "the undamaged fixture reads";
    }
    std::string Damaged() const { return dir.file("damaged.") + GetParam().extension; }

    TemporaryDirectory dir;
    std::vector<UInt8> original;
};

TEST_P(DamagedFile, EveryTruncationOfTheFirst4KiB)
{
    // The limit is included in the loop, so a file shorter than 4 KiB is also tried at its full
    // length.
    const size_t limit = std::min<size_t>(original.size(), 4096);
    for (size_t length = 0; length <= limit; ++length) {
        SCOPED_TRACE(length);
        Spill(Damaged(), original.data(), length);
        OSStatus status = Exercise(Damaged());
        // Only the empty file has a fixed answer. Other lengths may open or be refused, and
        // Exercise checks how they behave.
        if (length == 0) {
            EXPECT_EQ(status, kPlatformNotAudioFile);
        }
        // Stops at the first bad length, which the trace names, instead of repeating the failure
        // thousands of times.
        if (HasFailure())
            break;
    }
}

TEST_P(DamagedFile, BitFlips)
{
    // The fixed seed makes a failing round repeatable. The rounds share one generator, so a round
    // has to be reached through those before it to get the same flips.
    std::mt19937 random(1234);
    const size_t span = std::min<size_t>(original.size(), 4096);
    for (int round = 0; round < 300; ++round) {
        std::vector<UInt8> bytes = original;
        // One to four flips in turn: round 0 makes one, round 3 four, and round 4 one again. Two
        // flips may hit the same bit and cancel out.
        const int flips = 1 + round % 4;
        for (int i = 0; i < flips; ++i)
            bytes[random() % span] ^= UInt8(1u << (random() % 8));
        SCOPED_TRACE(round);
        Spill(Damaged(), bytes.data(), bytes.size());
        // The status is ignored, since a flipped bit may leave the file readable or not.
        Exercise(Damaged());
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(AudioFileDamaged, DamagedFile, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& test) { return std::string(test.param.name); });

TEST(AudioFileForeignInput, RefusedWithAStatus)
{
    TemporaryDirectory dir;
    // Seeded, so the noise is the same in each run and cannot turn into a valid header by chance.
    std::mt19937 random(99);
    std::vector<UInt8> noise(20000);
    for (UInt8& b : noise)
        b = UInt8(random());
    Spill(dir.file("noise.wav"), noise.data(), noise.size());
    const char text[] = "This is a plain text file that merely carries an audio name.\n"
                        "It has several lines, but none of them is sound.\n";
    // Leaves out the terminating zero, so that the file is pure text.
    Spill(dir.file("text.mp3"), reinterpret_cast<const UInt8*>(text), sizeof(text) - 1);
    Spill(dir.file("empty.wav"), nullptr, 0);
    ASSERT_EQ(mkdir(dir.file("folder.wav").c_str(), 0700), 0);
    // A FIFO without a writer would block a plain open for reading, so its kind has to be found
    // out some other way. The time limit below is there for this row and for /dev/zero, which has
    // no end.
    ASSERT_EQ(mkfifo(dir.file("fifo.wav").c_str(), 0600), 0);
    // A video without sound.
    ASSERT_TRUE(RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=32x32:rate=5:duration=0.4 -c:v mpeg4 '" +
                           dir.file("video.mp4") + "'"));

    struct Row {
        std::string path;
        OSStatus status;
    } rows[] = {
        {dir.file("noise.wav"), kPlatformNotAudioFile},
        {dir.file("text.mp3"), kPlatformNotAudioFile},
        {dir.file("empty.wav"), kPlatformNotAudioFile},
        {dir.file("folder.wav"), kPlatformNotRegularFile},
        {dir.file("fifo.wav"), kPlatformNotRegularFile},
        {"/dev/zero", kPlatformNotRegularFile},
        {"/dev/null", kPlatformNotRegularFile},
        {dir.file("missing.wav"), kPlatformFileNotFound},
        {dir.file("missing/x.wav"), kPlatformFileNotFound},
        {dir.file("video.mp4"), kPlatformNotAudioFile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const auto started = std::chrono::steady_clock::now();
        Url url(row.path);
        AudioFileID file = nullptr;
        EXPECT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), row.status);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "no blocking";
    }
    // The noise file would be refused for its content, so the parameter errors below show that the
    // arguments are judged first.
    Url url(dir.file("noise.wav"));
    AudioFileID file = nullptr;
    EXPECT_EQ(AudioFileOpenURL(nullptr, kAudioFileReadPermission, 0, &file), kPlatformParamErr);
    EXPECT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, nullptr), kPlatformParamErr);
    EXPECT_EQ(AudioFileOpenURL(url, 0, 0, &file), kPlatformParamErr);
}

// Headers that place every sample beyond reach: damaged, not empty.
TEST(AudioFileDamagedHeader, AudioOutOfReachIsDamage)
{
    struct Row {
        const char* name;
        const char* command;  // %s: output path
        const char* tag;      // the field lies offset bytes after the tag
        // Counted from the first byte of the tag, so 4 is the byte right behind it.
        size_t offset;
        UInt32 value;
    };
    // In stsz, 8 skips the tag and the version word and reaches the size shared by all samples. In
    // COMM, 4 is the chunk's own size. In SSND, 8 skips tag and chunk size and reaches the offset
    // to the sound.
    const Row rows[] = {
        {"every MPEG-4 sample 2 GiB",
         "ffmpeg -v error -f lavfi -i sine=sample_rate=22050:duration=0.3 -c:a aac -movflags +faststart %s", "stsz", 8,
         0x7FFFFFFF},
        {"AIFF COMM chunk of 2 GiB", "sox -n -r 8000 -c 1 -b 16 -t aiff %s synth 0.2 sine 440", "COMM", 4, 0x7FFFFFFF},
        {"AIFF sound 2 GiB into its chunk", "sox -n -r 8000 -c 1 -b 16 -t aiff %s synth 0.2 sine 440", "SSND", 8,
         0x7FFFFFF0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryDirectory dir;
        // The comparison is case-sensitive: "stsz" selects m4a, while "SSND" and "COMM" give aiff.
        const std::string path = dir.file(std::string("fixture.") + (row.tag[0] == 's' ? "m4a" : "aiff"));
        std::string command = row.command;
        command.replace(command.find("%s"), 2, path);
        ASSERT_TRUE(RunCommand(command)) << command;
        ASSERT_EQ(Exercise(path), 0) << "the undamaged fixture reads";
        std::vector<UInt8> bytes = Slurp(path);
        // Takes the first match of the four characters; the tag's terminating zero is left out of
        // the search.
        const auto tag = std::search(bytes.begin(), bytes.end(), row.tag, row.tag + 4);
        ASSERT_NE(tag, bytes.end());
        const size_t at = size_t(tag - bytes.begin()) + row.offset;
        ASSERT_LE(at + 4, bytes.size());
        // Both formats store numbers with the high byte first: 0x7FFFFFF0 is written as 7F, FF,
        // FF, F0.
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = UInt8(row.value >> (24 - 8 * i));
        Spill(path, bytes.data(), bytes.size());
        // The file is still recognised as audio, so the status must be the one for bad data and
        // not the one for foreign files.
        EXPECT_EQ(Exercise(path), kPlatformBadFileData);
    }
}

}  // namespace

// Inputs that once broke the reader, kept by the fuzzing runs.
struct Regression {
    const char* file;
    bool refused;  // must not open; otherwise it opens or is refused, cleanly either way
};

void PrintTo(const Regression& r, std::ostream* os) { *os << r.file; }

class FuzzRegression : public ::testing::TestWithParam<Regression> {};

TEST_P(FuzzRegression, ReadsCleanlyOrIsRefused)
{
    const std::string path = std::string(SOURCE_DIR) + "/fuzz/regressions/audiofile_fuzz/" + GetParam().file;
    // A missing file would be refused on opening and so satisfy a row that expects a refusal; this
    // check rules that out.
    ASSERT_FALSE(Slurp(path).empty()) << path;
    OSStatus status = Exercise(path);
    // Any status will do for a refusal. The other rows rest on the checks in Exercise and on the
    // memory limit.
    if (GetParam().refused) {
        EXPECT_NE(status, 0);
    }
    // Each test runs in a process of its own: the peak is this file's.
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports the peak in kilobytes, so the limit is 512 MiB. It catches a reader that
    // allocates whatever size a header claims.
    EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "kilobytes at the peak";
}

// Without a name generator the tests are numbered from 0 in this order; PrintTo adds the file name
// to the messages.
INSTANTIATE_TEST_SUITE_P(AudioFileFuzzRegressions, FuzzRegression,
                         ::testing::Values(Regression{"fixed-packets-index-wraps.mov", false},
                                           // packets of 4 bytes that hold no whole frame
                                           Regression{"ima-wav-no-frames-per-packet.wav", true},
                                           // an INFO chunk that claims a gigabyte
                                           Regression{"riff-info-chunk-size-huge.wav", false}));
