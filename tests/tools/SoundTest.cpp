// Ostrell and wrenby on the private sound server: recording what is played
// into its sink, playing files and capturing what reaches the sink.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolPaths.h"
#include "WholeFile.h"

namespace {

// Sample vectors are interleaved, so a frame index times kChannels is a sample index. The tables
// below write 2 channels and 44100 Hz out as numbers and have to change along with the server's
// settings.
const int kChannels = kServerChannels;

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The line wrenby prints for 16-bit linear PCM. The numbers are padded, so 2 channels at 44100 Hz
// read " 2 ch,  44100 Hz". The flags are signed integer (4) and packed (8), which make 0xC;
// big-endian (2) turns that into 0xE.
std::string PcmFormatLine(int channels, int rate, bool bigEndian)
{
    // Large enough even for the widest int values, which give a text of some 130 characters.
    char line[200];
    std::snprintf(line, sizeof line,
                  "File format: AudioStreamBasicDescription: %2d ch, %6d Hz, 'lpcm' (0x%08X) 16-bit %s signed "
                  "integer\n",
                  channels, rate, bigEndian ? 0xEu : 0xCu, bigEndian ? "big-endian" : "little-endian");
    return line;
}

// Packets are whole ones that fit into the bytes: 65536 bytes hold 16384 frames of 16-bit stereo
// at 4 bytes each.
std::string BufferLine(int bytes, int packets)
{
    return "Buffer Byte Size: " + std::to_string(bytes) + ", Num Packets to Read: " + std::to_string(packets) + "\n";
}

// True when the output's last line is a "Buffer Byte Size:" line with two
// numbers.
bool EndsWithBufferLine(const std::string& out)
{
    // The newline in the search text means that the buffer line has to start a line of its own and
    // can't be the first line of the output.
    const size_t start = out.rfind("\nBuffer Byte Size: ");
    if (start == std::string::npos || out.empty() || out.back() != '\n')
        return false;
    // used stays 0 when sscanf stops before %n, and then the size comparison below fails.
    int bytes = -1, packets = -1, used = 0;
    const std::string line = out.substr(start + 1);
    // %n does not count in the result, so 2 means that both numbers were read, and used shows that
    // nothing follows them. sscanf is lenient about spaces, signs and leading zeros; building the
    // line again from the numbers and comparing it rules those out, so "007" fails.
    return std::sscanf(line.c_str(), "Buffer Byte Size: %d, Num Packets to Read: %d\n%n", &bytes, &packets, &used) ==
               2 &&
           size_t(used) == line.size() && bytes > 0 && packets >= 0 && line == BufferLine(bytes, packets);
}

// The frames of excerpt, all of them, occur in order somewhere in whole.
::testing::AssertionResult IsExactExcerpt(const std::vector<int16_t>& excerpt, const std::vector<int16_t>& whole)
{
    // Fewer than 16 frames (32 samples in stereo) could match by chance, and an empty excerpt
    // would pass without comparing anything.
    if (excerpt.size() < 16 * size_t(kChannels))
        return ::testing::AssertionFailure() << "only " << excerpt.size() << " samples";
    // Gives a frame index, negative when nothing fits. The loop below then checks from this one
    // position, so a signal that repeats could be matched at the wrong place and fail; the callers
    // pass noise.
    const long at = FindFrames(whole, excerpt, kChannels);
    if (at < 0)
        return ::testing::AssertionFailure() << "the first frames do not occur";
    const size_t start = size_t(at) * kChannels;
    // Has to come before the loop, which reads whole[start + i] without a check of its own.
    if (start + excerpt.size() > whole.size())
        return ::testing::AssertionFailure() << "runs past the end by " << start + excerpt.size() - whole.size();
    // Stops at the first difference, so the message gives the place where the two part rather than
    // a flood of later mismatches.
    for (size_t i = 0; i < excerpt.size(); ++i) {
        if (excerpt[i] != whole[start + i])
            return ::testing::AssertionFailure() << "differs at sample " << i << " of " << excerpt.size() << ": "
                                                 << excerpt[i] << " != " << whole[start + i];
    }
    return ::testing::AssertionSuccess();
}

// captured also holds what the sink carried before and after the file was heard, so tests look for
// the sound in it instead of expecting it at index 0.
struct Playback {
    ProcessResult run;
    std::vector<int16_t> captured;  // 44100 Hz stereo from the sink's monitor
};

// The capture starts before the process and stops after it has ended, so both the first frames and
// the tail are in it. The raw capture goes to a fixed name in the directory, which no file under
// test may use.
Playback PlayArgvAndCapture(const TemporaryDirectory& directory, const std::vector<std::string>& argv)
{
    Playback playback;
    MonitorCapture capture(directory.file("capture.raw"));
    capture.Start();
    ProcessOptions options;
    options.timeoutSeconds = 60;
    playback.run = RunProcess(argv, options);
    playback.captured = capture.Stop();
    return playback;
}

// Runs wrenby directly with these arguments, with no shell between, so paths and options need no
// quoting.
Playback PlayAndCapture(const TemporaryDirectory& directory, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{kWrenby};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return PlayArgvAndCapture(directory, argv);
}

// `cat path | wrenby -`: the file through a pipe, as standard input.
Playback PlayFromPipeAndCapture(const TemporaryDirectory& directory, const std::string& path)
{
    // The words after the script become $0 (wrenby) and $1 (the path), which keeps the path out of
    // the script text. A pipeline's status is that of its last command, so the exit status and
    // output checked later are wrenby's; a failing cat would show as missing input.
    return PlayArgvAndCapture(directory, {"/bin/sh", "-c", "cat \"$1\" | exec \"$0\" -", kWrenby, path});
}

// What wrenby calls the file it plays.
std::string PlayedName(const std::string& path, bool fromPipe) { return fromPipe ? "-" : path; }

// --- Recording -----------------------------------------------------------

struct RecordCase {
    const char* name;
    // May name a folder, as in "folder.wav/take"; the test creates it.
    const char* fileName;
    std::vector<std::string> options;  // besides -s
    const char* formatName;            // as ffprobe names the container
    const char* codecName;
    // Rate and channels are what ffprobe must report for the finished file, after the options and
    // defaults have been applied.
    int rate;
    int channels;
    // Lossless: the very samples played, in a format that is not linear PCM.
    enum Content { Exact, LinearPCMBigEndian, Lossless, Similar, Encoded } content;
    // Frames of priming at the start of what ffmpeg decodes that players
    // leave out (FFmpeg 5.1 does not read CAF's packet table header).
    long primingFfmpegKeeps = 0;
};

std::ostream& operator<<(std::ostream& out, const RecordCase& c) { return out << c.name; }

class Recording : public testing::TestWithParam<RecordCase> {};

// Records one second of noise played into the sink, checks the file with
// ffprobe (and its samples, where nothing was converted), then plays the
// file back and checks what reaches the sink.
TEST_P(Recording, RecordsWhatIsPlayedAndPlaysItBack)
{
    const RecordCase& c = GetParam();
    TemporaryDirectory directory;
    // Five seconds cover the 0.8 s lead, the recorder's start and the second it records, so the
    // noise does not run out during the recording.
    const std::vector<int16_t> played = Noise(size_t(kServerRate) * 5, kChannels, 7);
    WriteWav16(directory.file("played.wav"), kServerRate, kChannels, played);
    const std::string path = directory.file(c.fileName);
    // Equals the test's own directory unless fileName has a folder in it, in which case that one
    // level has to exist before Ostrell can create the file.
    const std::string folder = path.substr(0, path.rfind('/'));
    if (folder != directory.path()) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }

    BackgroundPlayer player(directory.file("played.wav"));
    // The noise must be sounding before the recorder starts: a recording that began with silence
    // would not be an exact excerpt of what was played.
    Sleep(0.8);
    std::vector<std::string> argv{kOstrell, "-s", "1"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(path);
    const ProcessResult record = RunProcess(argv);
    // The recording has ended: the rest of the noise would only delay the
    // playback below, which starts on a quiet sink either way.
    player.Stop();

    ASSERT_TRUE(record.exited);
    EXPECT_EQ(record.exitStatus, 0);
    EXPECT_EQ(record.out, "Recording...\n* recording done *\n");
    EXPECT_EQ(record.err, "");

    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok) << path;
    EXPECT_EQ(probe.formatName, c.formatName);
    EXPECT_EQ(probe.codecName, c.codecName);
    EXPECT_EQ(probe.sampleRate, c.rate);
    EXPECT_EQ(probe.channels, c.channels);
    // Content decides how strict the checks are. Exact and LinearPCMBigEndian compare the samples
    // and the full printed text, and differ in the byte order expected there. Lossless compares
    // the recorded samples, but its playback by correlation. Similar and Encoded rely on
    // correlation alone.
    const bool exact = c.content == RecordCase::Exact || c.content == RecordCase::LinearPCMBigEndian;
    // Decoded to the server's rate and channels whatever the file has, so a mono file at 22050 Hz
    // can be measured and compared in the same units as the capture.
    const std::vector<int16_t> recorded = DecodeWithFfmpeg(path, kServerRate, kChannels);
    const double seconds = double(recorded.size()) / kChannels / kServerRate;
    // A buffer holds half a second (22050 frames at 44100 Hz in the verbose table below), and 0.05
    // s is slack, so lengths from 0.45 s to 1.55 s pass.
    EXPECT_NEAR(seconds, 1.0, 0.5 + 0.05) << "within one buffer of the time asked";
    if (probe.duration > 0) {
        // Within a packet: containers count whole packets (4096 frames for ALAC).
        EXPECT_NEAR(probe.duration, seconds, 0.1) << "the header's length is the decoded length";
    }
    // FLAC at the server's rate gets here; the ALAC rows are marked Similar and skip it, as does
    // FLAC at 48000 Hz, whose samples are converted.
    if (exact || c.content == RecordCase::Lossless) {
        EXPECT_TRUE(IsExactExcerpt(recorded, played));
    }

    const Playback back = PlayAndCapture(directory, {path});
    ASSERT_TRUE(back.run.exited);
    EXPECT_EQ(back.run.exitStatus, 0);
    EXPECT_EQ(back.run.err, "");
    // The full text can be written down because the rows of these two kinds are 16-bit stereo:
    // 65536 bytes at 4 bytes a frame are 16384 packets. A mono row marked Exact would fail on that
    // number.
    if (exact) {
        EXPECT_EQ(back.run.out, "Playing file: " + path + "\n" +
                                    PcmFormatLine(c.channels, c.rate, c.content == RecordCase::LinearPCMBigEndian) +
                                    BufferLine(65536, 16384));
        // Compared with the decoded recording, not with the noise: this checks that playback
        // changes nothing and loses no tail.
        EXPECT_TRUE(IsExactExcerpt(recorded, back.captured)) << "played back whole and unchanged";
    } else {
        // rfind with position 0 tests for a prefix: it looks at the start of the text alone and
        // gives 0 on a match.
        EXPECT_EQ(back.run.out.rfind("Playing file: " + path + "\nFile format: AudioStreamBasicDescription: ", 0), 0u)
            << back.run.out;
        EXPECT_TRUE(EndsWithBufferLine(back.run.out)) << back.run.out;
        // What the sink got sounds like the file as ffmpeg decodes it.
        const Span heard = ActiveSpan(back.captured, kChannels, 200);
        const Span inFile = ActiveSpan(recorded, kChannels, 200);
        // Ends the test on silence, since heard.first is used as an index below.
        ASSERT_GT(heard.frames(), 0);
        // Five hundredths of a second, 2205 frames at 44100 Hz, for what codecs and resampling add
        // or trim at the ends.
        EXPECT_NEAR(double(heard.frames()), double(inFile.frames()), 0.05 * kServerRate);
        const size_t compare = size_t(kServerRate / 2) * kChannels;
        // The first half second that was heard, or less if the sound is shorter. Starting at the
        // first active frame cancels the unknown delay before the player was audible.
        std::vector<int16_t> heardStart(back.captured.begin() + heard.first * kChannels,
                                        back.captured.begin() + heard.first * kChannels +
                                            long(std::min(compare, size_t(heard.frames()) * kChannels)));
        // Moves the start past the priming that ffmpeg decodes but the player drops. For CafAac,
        // activity found at frame 300 would still start the slice at 1024; rows with 0 start at
        // the first active frame. Without this the two slices would be out of step by the priming.
        const long fileFirst = std::max(inFile.first, c.primingFfmpegKeeps);
        std::vector<int16_t> fileStart(recorded.begin() + fileFirst * kChannels,
                                       recorded.begin() + fileFirst * kChannels +
                                           long(std::min(compare, size_t(inFile.end - fileFirst) * kChannels)));
        // Correlation instead of equality, because encoding and rate conversion change the samples
        // while the shape of the sound stays.
        EXPECT_GT(BestCorrelation(fileStart, heardStart, kChannels, 200), 0.9);
    }
}

// The extension picks the container, with CAF for none, an empty or an unknown one, and a dot in a
// folder's name does not count. Rows without -d pin the codec each type takes by itself. Expected
// rates are 44100 Hz unless -r says otherwise, except for Opus, which gets 48000 Hz with no option
// given. The last rows cover option parsing: zeros mean defaults, "lpcmxyz" is cut to "lpcm", and
// a repeated option takes its last value.
INSTANTIATE_TEST_SUITE_P(
    Table, Recording,
    testing::Values(
        RecordCase{"NoExtensionIsCaf", "take", {}, "caf", "pcm_s16le", 44100, 2, RecordCase::Exact},
        RecordCase{"Caf", "take.caf", {}, "caf", "pcm_s16le", 44100, 2, RecordCase::Exact},
        RecordCase{"UnknownExtensionIsCaf", "take.xyz", {}, "caf", "pcm_s16le", 44100, 2, RecordCase::Exact},
        RecordCase{"EmptyExtensionIsCaf", "take.", {}, "caf", "pcm_s16le", 44100, 2, RecordCase::Exact},
        RecordCase{"DotInFolderNameIsNoWave", "folder.wav/take", {}, "caf", "pcm_s16le", 44100, 2, RecordCase::Exact},
        RecordCase{"CafAac", "take.caf", {"-d", "aac"}, "caf", "aac", 44100, 2, RecordCase::Encoded, 1024},
        RecordCase{"CafAlac", "take.caf", {"-d", "alac"}, "caf", "alac", 44100, 2, RecordCase::Similar},
        RecordCase{"CafUlaw", "take.caf", {"-d", "ulaw"}, "caf", "pcm_mulaw", 44100, 2, RecordCase::Similar},
        RecordCase{"CafAlaw", "take.caf", {"-d", "alaw"}, "caf", "pcm_alaw", 44100, 2, RecordCase::Similar},
        RecordCase{"CafIma4", "take.caf", {"-d", "ima4"}, "caf", "adpcm_ima_qt", 44100, 2, RecordCase::Similar},
        RecordCase{"Wav", "take.wav", {}, "wav", "pcm_s16le", 44100, 2, RecordCase::Exact},
        RecordCase{"Wave", "take.wave", {}, "wav", "pcm_s16le", 44100, 2, RecordCase::Exact},
        RecordCase{"WavUlaw", "take.wav", {"-d", "ulaw"}, "wav", "pcm_mulaw", 44100, 2, RecordCase::Similar},
        RecordCase{"WavAlaw", "take.wav", {"-d", "alaw"}, "wav", "pcm_alaw", 44100, 2, RecordCase::Similar},
        RecordCase{"Aif", "take.aif", {}, "aiff", "pcm_s16be", 44100, 2, RecordCase::LinearPCMBigEndian},
        RecordCase{"AiffExplicitLpcm",
                   "take.aiff",
                   {"-d", "lpcm"},
                   "aiff",
                   "pcm_s16be",
                   44100,
                   2,
                   RecordCase::LinearPCMBigEndian},
        RecordCase{"Aifc", "take.aifc", {}, "aiff", "pcm_s16le", 44100, 2, RecordCase::Exact},
        RecordCase{"AifcUlaw", "take.aifc", {"-d", "ulaw"}, "aiff", "pcm_mulaw", 44100, 2, RecordCase::Similar},
        RecordCase{"AifcIma4", "take.aifc", {"-d", "ima4"}, "aiff", "adpcm_ima_qt", 44100, 2, RecordCase::Similar},
        RecordCase{"Au", "take.au", {}, "au", "pcm_s16be", 44100, 2, RecordCase::LinearPCMBigEndian},
        RecordCase{"Snd", "take.snd", {}, "au", "pcm_s16be", 44100, 2, RecordCase::LinearPCMBigEndian},
        RecordCase{"AuAlaw", "take.au", {"-d", "alaw"}, "au", "pcm_alaw", 44100, 2, RecordCase::Similar},
        RecordCase{
            "M4aAac", "take.m4a", {"-d", "aac"}, "mov,mp4,m4a,3gp,3g2,mj2", "aac", 44100, 2, RecordCase::Encoded},
        RecordCase{
            "M4aAlac", "take.m4a", {"-d", "alac"}, "mov,mp4,m4a,3gp,3g2,mj2", "alac", 44100, 2, RecordCase::Similar},
        RecordCase{
            "Mp4Aac", "take.mp4", {"-d", "aac"}, "mov,mp4,m4a,3gp,3g2,mj2", "aac", 44100, 2, RecordCase::Encoded},
        RecordCase{"Adts", "take.aac", {"-d", "aac"}, "aac", "aac", 44100, 2, RecordCase::Encoded},
        RecordCase{"AdtsExtension", "take.adts", {"-d", "aac"}, "aac", "aac", 44100, 2, RecordCase::Encoded},
        RecordCase{"Flac", "take.flac", {"-d", "flac"}, "flac", "flac", 44100, 2, RecordCase::Lossless},
        RecordCase{"FlacByItsType", "take.flac", {}, "flac", "flac", 44100, 2, RecordCase::Lossless},
        RecordCase{"M4aByItsType", "take.m4a", {}, "mov,mp4,m4a,3gp,3g2,mj2", "aac", 44100, 2, RecordCase::Encoded},
        RecordCase{"Mp4ByItsType", "take.mp4", {}, "mov,mp4,m4a,3gp,3g2,mj2", "aac", 44100, 2, RecordCase::Encoded},
        RecordCase{"AdtsByItsType", "take.aac", {}, "aac", "aac", 44100, 2, RecordCase::Encoded},
        RecordCase{"AdtsExtensionByItsType", "take.adts", {}, "aac", "aac", 44100, 2, RecordCase::Encoded},
        RecordCase{"OpusByItsType", "take.opus", {}, "ogg", "opus", 48000, 2, RecordCase::Encoded},
        RecordCase{"Opus", "take.opus", {"-d", "opus", "-r", "48000"}, "ogg", "opus", 48000, 2, RecordCase::Encoded},
        RecordCase{"OggVorbisByItsType", "take.ogg", {}, "ogg", "vorbis", 44100, 2, RecordCase::Encoded},
        RecordCase{"OggVorbis", "take.ogg", {"-d", "vorb"}, "ogg", "vorbis", 44100, 2, RecordCase::Encoded},
        RecordCase{
            "VorbisMono48000", "take.ogg", {"-c", "1", "-r", "48000"}, "ogg", "vorbis", 48000, 1, RecordCase::Encoded},
        RecordCase{"Mp3ByItsType", "take.mp3", {}, "mp3", "mp3", 44100, 2, RecordCase::Encoded},
        RecordCase{"Mp3", "take.mp3", {"-d", ".mp3"}, "mp3", "mp3", 44100, 2, RecordCase::Encoded},
        RecordCase{"Mp3Mono22050", "take.mp3", {"-c", "1", "-r", "22050"}, "mp3", "mp3", 22050, 1, RecordCase::Encoded},
        RecordCase{"Mono", "take.wav", {"-c", "1"}, "wav", "pcm_s16le", 44100, 1, RecordCase::Similar},
        RecordCase{
            "Rate22050Mono", "take.wav", {"-r", "22050", "-c", "1"}, "wav", "pcm_s16le", 22050, 1, RecordCase::Similar},
        RecordCase{"Rate8000Aiff", "take.aiff", {"-r", "8000"}, "aiff", "pcm_s16be", 8000, 2, RecordCase::Similar},
        RecordCase{
            "Rate48000Flac", "take.flac", {"-d", "flac", "-r", "48000"}, "flac", "flac", 48000, 2, RecordCase::Similar},
        RecordCase{"ZeroChannelsAndRateMeanDefaults",
                   "take.wav",
                   {"-c", "0", "-r", "0"},
                   "wav",
                   "pcm_s16le",
                   44100,
                   2,
                   RecordCase::Exact},
        RecordCase{"FormatCodeCutToFourCharacters",
                   "take.wav",
                   {"-d", "lpcmxyz"},
                   "wav",
                   "pcm_s16le",
                   44100,
                   2,
                   RecordCase::Exact},
        RecordCase{"LastValueCounts",
                   "take.wav",
                   {"-d", "aac", "-c", "1", "-d", "lpcm", "-c", "2"},
                   "wav",
                   "pcm_s16le",
                   44100,
                   2,
                   RecordCase::Exact},
        RecordCase{"Depth16IsTheDefault",
                   "take.aiff",
                   {"-b", "16"},
                   "aiff",
                   "pcm_s16be",
                   44100,
                   2,
                   RecordCase::LinearPCMBigEndian},
        RecordCase{"Depth16OfAnEncodedFormat",
                   "take.m4a",
                   {"-b", "16"},
                   "mov,mp4,m4a,3gp,3g2,mj2",
                   "aac",
                   44100,
                   2,
                   RecordCase::Encoded},
        RecordCase{
            "UlawAtItsDepth", "take.wav", {"-d", "ulaw", "-b", "8"}, "wav", "pcm_mulaw", 44100, 2, RecordCase::Similar},
        RecordCase{"FormatCodeZeroIsLinearPcm",
                   "take.caf",
                   {"-d", "\\x00\\x00\\x00\\x00"},
                   "caf",
                   "pcm_s16le",
                   44100,
                   2,
                   RecordCase::Exact}),
    [](const testing::TestParamInfo<RecordCase>& test) { return std::string(test.param.name); });

// SoX reads the encoded types it knows as Ostrell writes them, with their
// length (SoX's MP3 reader keeps the encoder delay and padding, some 50 ms).
TEST(RecordingReadBySox, OggVorbisAndMp3)
{
    // Nothing is played here: the length and whether SoX can decode the file are what count, not
    // the sound.
    TemporaryDirectory directory;
    for (const char* name : {"take.ogg", "take.mp3"}) {
        SCOPED_TRACE(name);
        const std::string path = directory.file(name);
        const ProcessResult record = RunProcess({kOstrell, "-s", "1", path});
        ASSERT_EQ(record.exitStatus, 0) << record.err;
        ProcessResult info;
        ASSERT_TRUE(RunHelper("sox", {"--i", "-D", path}, &info)) << info.err;
        // "--i -D" prints the length in seconds as plain text. The margin of 0.06 leaves room for
        // the 50 ms or so that SoX keeps in an MP3.
        EXPECT_NEAR(std::atof(info.out.c_str()), 1.0, 0.06);
        ProcessResult decode;
        // Reading the length may need the headers alone; "-n stat" makes SoX decode the file to
        // its end.
        EXPECT_TRUE(RunHelper("sox", {path, "-n", "stat"}, &decode)) << decode.err;
    }
}

// --- Recording: the waits, progress lines, failures, Ctrl-C ---------------

TEST(RecordingUntilReturn, StopsAtTheNewline)
{
    TemporaryDirectory directory;
    const std::string path = directory.file("take.wav");
    ProcessOptions options;
    // The newline is tied to the prompt and a delay of 1.0 s, which is where the expected duration
    // below comes from.
    options.steps.push_back({ProcessStep::WriteInput, 1.0, "Recording, press <return> to stop:", "\n", 0, {}});
    const ProcessResult run = RunProcess({kOstrell, path}, options);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "Recording, press <return> to stop:\n* recording done *\n");
    EXPECT_EQ(run.err, "");
    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.codecName, "pcm_s16le");
    // One buffer of half a second either way, plus 0.05 s, as in the timed recordings.
    EXPECT_NEAR(probe.duration, 1.0, 0.55);
}

// A recorder whose standard input is at its end before any character was
// never told to stop by it: run from a script, in the background, under
// nohup or from /dev/null, it records until a signal ends it, which it
// takes as it takes Ctrl-C. Each script starts Ostrell ($1) on the file
// ($2) and leaves its pid in $3.
struct UntilSignalCase {
    const char* name;
    // With exec the shell's own $$ stays valid for Ostrell, which takes over the process; a
    // background job is known by $! instead.
    const char* script;
    std::vector<int> signals;  // sent one after the other; the last one ends the recording
    std::string out;           // what the script writes, after the prompt
    std::string err;
};

std::ostream& operator<<(std::ostream& out, const UntilSignalCase& c) { return out << c.name; }

class RecordingUntilASignal : public testing::TestWithParam<UntilSignalCase> {};

TEST_P(RecordingUntilASignal, RecordsUntilTheSignalAndFinishesTheFile)
{
    const UntilSignalCase& c = GetParam();
    TemporaryDirectory directory;
    const std::string path = directory.file("take.flac");
    const std::string pidFile = directory.file("pid");
    const std::string prompt = "Recording, press <return> to stop:\n";
    ProcessOptions options;
    for (size_t i = 0; i < c.signals.size(); ++i) {
        const int signal = c.signals[i];
        // Signals are half a second apart and the last one falls at 1.5 s, whatever their number:
        // one signal comes at 1.5, two at 1.0 and 1.5. The duration check below relies on that.
        const double at = 1.5 - 0.5 * double(c.signals.size() - 1 - i);
        // A call rather than SendSignal, since the process started here is bash, and in the
        // background cases Ostrell is its child. The pid is read when the signal is due, by which
        // time the script has written it.
        options.steps.push_back({ProcessStep::Call, at, prompt, "", 0, [pidFile, signal] {
                                     // The leading "0" turns an empty file into 0, where std::stol
                                     // would throw on an empty text. It doesn't change a real pid:
                                     // "01234" is read as 1234.
                                     const pid_t pid = pid_t(std::stol("0" + ReadWholeFile(pidFile)));
                                     // kill with pid 0 would signal the whole process group of the
                                     // test itself, so the call must not be reached without a real
                                     // pid.
                                     ASSERT_GT(pid, 0);
                                     kill(pid, signal);
                                 }});
    }
    // The word after the script becomes $0, so that Ostrell, the path and the pid file land in $1,
    // $2 and $3.
    const ProcessResult run =
        RunProcess({FindProgram("bash"), "-c", c.script, "bash", kOstrell, path, pidFile}, options);
    ASSERT_TRUE(run.exited) << "signal " << run.termSignal;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, prompt + c.out);
    EXPECT_EQ(run.err, c.err);

    // FLAC states its length in its header, which only a finished file has
    // right.
    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.codecName, "flac");
    EXPECT_NEAR(probe.duration, 1.5, 0.55);
    ProcessResult decode;
    // "-t" decodes the file to its end without writing the result, so a file cut off in the middle
    // of a frame fails here.
    EXPECT_TRUE(RunHelper("flac", {"-t", "-s", path}, &decode)) << decode.err;
}

// Bash starts background jobs of a script with SIGINT ignored and input from /dev/null, so those
// rows send SIGTERM or SIGHUP. "wait $!" hands on the recorder's exit status, which the script
// prints as "status 0". In the last row head leaves after the prompt, so the status goes to
// standard error and the closing line is absent from the output.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordingUntilASignal,
    testing::Values(
        UntilSignalCase{"InputAtItsEnd", "echo $$ >\"$3\"; exec \"$1\" \"$2\"", {SIGTERM}, "* recording done *\n", ""},
        UntilSignalCase{
            "InputFromDevNull", "echo $$ >\"$3\"; exec \"$1\" \"$2\" </dev/null", {SIGINT}, "* recording done *\n", ""},
        UntilSignalCase{"BackgroundJobOfAScript",
                        "\"$1\" \"$2\" & echo $! >\"$3\"; wait $!; echo \"status $?\"",
                        {SIGTERM},
                        "* recording done *\nstatus 0\n",
                        ""},
        // The terminal closed: SIGHUP ends the recording as SIGTERM does.
        UntilSignalCase{"HangUp",
                        "\"$1\" \"$2\" & echo $! >\"$3\"; wait $!; echo \"status $?\"",
                        {SIGHUP},
                        "* recording done *\nstatus 0\n",
                        ""},
        // nohup's SIGHUP stays ignored; SIGTERM still ends the recording.
        UntilSignalCase{"NohupIgnoresTheHangUp",
                        "nohup \"$1\" \"$2\" & echo $! >\"$3\"; wait $!; echo \"status $?\"",
                        {SIGHUP, SIGTERM},
                        "* recording done *\nstatus 0\n",
                        ""},
        // The reader of standard output went with the terminal: the
        // recorder's last line goes nowhere, and the file is finished.
        UntilSignalCase{"HangUpWithStandardOutputGone",
                        "{ \"$1\" \"$2\" & echo $! >\"$3\"; wait $!; echo \"status $?\" >&2; } | head -n 1",
                        {SIGHUP},
                        "",
                        "status 0\n"}),
    [](const testing::TestParamInfo<UntilSignalCase>& test) { return std::string(test.param.name); });

struct LowRateCase {
    const char* rate;     // -r
    const char* seconds;  // -s
};

std::ostream& operator<<(std::ostream& out, const LowRateCase& c)
{
    return out << c.rate << " Hz, " << c.seconds << " s";
}

class RecordingAtALowRate : public testing::TestWithParam<LowRateCase> {};

// A piece of audio from the server lasts at least a frame, a second at
// 1 Hz: the stop waits for the one that holds its moment instead of taking
// the time still to come for a stall.
TEST_P(RecordingAtALowRate, WarnsOfNoStall)
{
    TemporaryDirectory directory;
    const std::string path = directory.file("slow.wav");
    // At 1 Hz a recording of 0.5 s ends inside the first frame and one of 1.5 s inside the second.
    // In both, an empty standard error shows that waiting for the frame was not reported.
    const ProcessResult run = RunProcess({kOstrell, "-r", GetParam().rate, "-s", GetParam().seconds, path});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "Recording...\n* recording done *\n");
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Rates, RecordingAtALowRate, testing::Values(LowRateCase{"1", "0.5"}, LowRateCase{"1", "1.5"}),
                         [](const testing::TestParamInfo<LowRateCase>& test) {
                             // Test names may hold letters, digits and underscores, so the dot has
                             // to go: "1" and "0.5" become "1Hz_0_5s".
                             std::string name = std::string(test.param.rate) + "Hz_" + test.param.seconds + "s";
                             for (char& ch : name)
                                 if (ch == '.')
                                     ch = '_';
                             return name;
                         });

struct VerboseCase {
    const char* name;
    std::vector<std::string> options;
    const char* fileName;
    // The size of a full buffer. Divided by fullBufferPackets it gives the bytes per packet, so
    // both are 0 together.
    unsigned fullBufferBytes;  // 0: packets of varying size
    unsigned fullBufferPackets;
    // Turns the announced packets into frames, to be compared with the file's length.
    unsigned framesPerPacket;
};

std::ostream& operator<<(std::ostream& out, const VerboseCase& c) { return out << c.name; }

class RecordingVerbose : public testing::TestWithParam<VerboseCase> {};

// One line per filled buffer, every buffer full but the last, and the file
// holds every packet the lines announced.
TEST_P(RecordingVerbose, ReportsEveryBuffer)
{
    const VerboseCase& c = GetParam();
    TemporaryDirectory directory;
    const std::string path = directory.file(c.fileName);
    // Two seconds give several half-second buffers, enough for the three that the fixed-size rows
    // require.
    std::vector<std::string> argv{kOstrell, "-s", "2"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(path);
    argv.push_back("-v");  // after the file name, still an option
    const ProcessResult run = RunProcess(argv);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");

    std::vector<std::pair<unsigned long, unsigned long>> buffers;
    std::stringstream lines(run.out);
    std::string text;
    std::vector<std::string> others;
    while (std::getline(lines, text)) {
        void* data = nullptr;
        unsigned long bytes = 0, packets = 0;
        int used = 0;
        // The result 3 and used equal to the length mean that the whole line has this form. Any
        // other line goes to others, so an unexpected message or a malformed buffer line fails the
        // comparison after the loop.
        if (std::sscanf(text.c_str(), "buf data %p, 0x%lx bytes, 0x%lx packets%n", &data, &bytes, &packets, &used) ==
                3 &&
            size_t(used) == text.size())
            buffers.emplace_back(bytes, packets);
        else
            others.push_back(text);
    }
    EXPECT_EQ(others, (std::vector<std::string>{"Recording...", "* recording done *"}));
    // Where packets vary in size the table gives no buffer size, so one buffer is enough.
    ASSERT_GE(buffers.size(), c.fullBufferBytes != 0 ? 3u : 1u);
    unsigned long totalPackets = 0;
    for (size_t i = 0; i < buffers.size(); ++i) {
        totalPackets += buffers[i].second;
        if (c.fullBufferBytes != 0) {
            // Holds for the last, partly filled buffer too: the bytes are whole packets, 4 bytes
            // each for 16-bit stereo and 34 for mono IMA4.
            EXPECT_EQ(buffers[i].first, buffers[i].second * (c.fullBufferBytes / c.fullBufferPackets));
            // The last buffer is left out, as the stop cuts it short.
            if (i + 1 < buffers.size()) {
                EXPECT_EQ(buffers[i].first, c.fullBufferBytes) << "buffer " << i;
            }
        }
    }
    // Every announced packet is in the file.
    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok);
    const double frames = probe.duration * probe.sampleRate;
    // Three packets of leeway, which is 3 frames for linear PCM and 3072 for AAC, where priming
    // and padding count.
    EXPECT_NEAR(frames, double(totalPackets) * c.framesPerPacket, c.framesPerPacket * 3.0);
}

// Buffers hold half a second. At 11025 Hz that is 5512.5 frames, expected as 5513 and so 11026
// bytes in 16-bit mono. For IMA4, 22050 frames hold 344 whole packets of 64 frames, at 34 bytes
// each.
INSTANTIATE_TEST_SUITE_P(Table, RecordingVerbose,
                         testing::Values(VerboseCase{"Stereo44100", {}, "take.wav", 88200, 22050, 1},
                                         VerboseCase{
                                             "Mono11025", {"-c", "1", "-r", "11025"}, "take.wav", 11026, 5513, 1},
                                         VerboseCase{"Ulaw", {"-d", "ulaw"}, "take.caf", 44100, 22050, 1},
                                         VerboseCase{"Ima4", {"-d", "ima4", "-c", "1"}, "take.caf", 344 * 34, 344, 64},
                                         VerboseCase{"Aac", {"-d", "aac"}, "take.m4a", 0, 0, 1024}),
                         [](const testing::TestParamInfo<VerboseCase>& test) { return std::string(test.param.name); });

struct RecordFailureCase {
    const char* name;
    std::vector<std::string> arguments;  // @name: that name in the test's folder
    std::string error;
    // True lets a file stay behind after the failure; with false the folder has to be empty.
    bool fileMayExist;
};

std::ostream& operator<<(std::ostream& out, const RecordFailureCase& c) { return out << c.name; }

class RecordingFailure : public testing::TestWithParam<RecordFailureCase> {};

TEST_P(RecordingFailure, OneErrorLineAndStatus1)
{
    TemporaryDirectory directory;
    std::vector<std::string> argv{kOstrell};
    // The temporary folder is unknown when the table is built, so its path is put in here.
    for (const std::string& argument : GetParam().arguments)
        argv.push_back(argument[0] == '@' ? directory.file(argument.substr(1)) : argument);
    const ProcessResult run = RunProcess(argv);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    // Empty because the failure comes before "Recording..." is printed; a script that reads the
    // output sees nothing of a recording that did not start.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().error);
    if (!GetParam().fileMayExist) {
        EXPECT_TRUE(directory.entries().empty());
    }
}

// The error names the step that refuses. Creating the queue fails for what can't be encoded or
// recorded at all, such as an unknown format, 100 channels or 32-bit FLAC. Creating the file fails
// for a valid format in the wrong container, such as AAC in WAVE, or float in AIFF, for which a
// big-endian float format is asked. LinearPcmIntoM4a is the one row that may leave a file.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordingFailure,
    testing::Values(
        RecordFailureCase{"FolderDoesNotExist",
                          {"-s", "1", "/nonexistent-folder/take.wav"},
                          "Error: AudioFileCreateWithURL failed ('nofi')\n",
                          false},
        RecordFailureCase{"AacIntoWave",
                          {"-s", "1", "-d", "aac", "@take.wav"},
                          "Error: AudioFileCreateWithURL failed ('fmt?')\n",
                          false},
        RecordFailureCase{"LinearPcmIntoM4a",
                          {"-s", "1", "-d", "lpcm", "@take.m4a"},
                          "Error: AudioFileCreateWithURL failed ('fmt?')\n",
                          true},
        RecordFailureCase{
            "NoEncoder", {"-s", "1", "-d", "xyzw", "@take"}, "Error: AudioQueueNewInput failed ('cdc?')\n", false},
        RecordFailureCase{
            "TooManyChannels", {"-s", "1", "-c", "100", "@take"}, "Error: AudioQueueNewInput failed ('fmt?')\n", false},
        RecordFailureCase{
            "NegativeRate", {"-s", "1", "-r", "-5", "@take"}, "Error: AudioQueueNewInput failed ('fmt?')\n", false},
        RecordFailureCase{"FormatTheTypeDoesNotHold",
                          {"-s", "1", "-d", "alac", "@take.aiff"},
                          "Error: AudioFileCreateWithURL failed ('fmt?')\n",
                          false},
        RecordFailureCase{"DepthTheTypeDoesNotHold",
                          {"-s", "1", "-b", "float", "@take.aiff"},
                          "Error: AudioFileCreateWithURL failed ('fmt?')\n",
                          false},
        RecordFailureCase{"FloatFlac",
                          {"-s", "1", "-b", "float", "@take.flac"},
                          "Error: AudioQueueNewInput failed ('fmt?')\n",
                          false},
        RecordFailureCase{
            "Flac32", {"-s", "1", "-b", "32", "@take.flac"}, "Error: AudioQueueNewInput failed ('fmt?')\n", false},
        RecordFailureCase{
            "Flac8", {"-s", "1", "-b", "8", "@take.flac"}, "Error: AudioQueueNewInput failed ('fmt?')\n", false},
        RecordFailureCase{"Alac32",
                          {"-s", "1", "-d", "alac", "-b", "32", "@take.m4a"},
                          "Error: AudioQueueNewInput failed ('fmt?')\n",
                          false},
        RecordFailureCase{"AacHasNoDepth",
                          {"-s", "1", "-b", "24", "@take.m4a"},
                          "Error: AudioQueueNewInput failed ('fmt?')\n",
                          false},
        RecordFailureCase{"OpusHasNoDepth",
                          {"-s", "1", "-b", "8", "@take.opus"},
                          "Error: AudioQueueNewInput failed ('fmt?')\n",
                          false},
        RecordFailureCase{"UlawIsEightBits",
                          {"-s", "1", "-d", "ulaw", "-b", "24", "@take.wav"},
                          "Error: AudioQueueNewInput failed ('fmt?')\n",
                          false}),
    [](const testing::TestParamInfo<RecordFailureCase>& test) { return std::string(test.param.name); });

// A source that never sends audio (a pipe source nobody writes to): the
// queue never reports that it runs, and after 10 s that is a failure.
TEST(RecordingStartTimeout, NoAudioWithinTenSecondsIsStatus1)
{
    TemporaryDirectory directory;
    ProcessResult load;
    // pactl prints the number of the loaded module, which the unloading below needs.
    ASSERT_TRUE(RunHelper("pactl",
                          {"load-module", "module-pipe-source", "source_name=mute",
                           "file=" + directory.file("mute.fifo"), "rate=44100", "channels=2"},
                          &load))
        << load.err;
    ProcessOptions options;
    // PULSE_SOURCE makes the mute source the default for this one process, so the server's own
    // default stays as it is for other tests.
    options.environment = {{"PULSE_SOURCE", "mute"}};
    const ProcessResult run = RunProcess({kOstrell, "-s", "1", directory.file("take.wav")}, options);
    // Unloaded before the checks, because a failed ASSERT would leave the test and the source
    // would stay on the server. The number is cut at its newline to serve as an argument.
    RunHelper("pactl", {"unload-module", load.out.substr(0, load.out.find('\n'))});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Timeout waiting for the queue's IsRunning notification\n");
}

struct InterruptCase {
    const char* name;
    std::vector<std::string> options;
    // The step is tied to this text, and it is also the first line expected in the output.
    const char* prompt;
    int signal;
};

std::ostream& operator<<(std::ostream& out, const InterruptCase& c) { return out << c.name; }

class RecordingInterrupted : public testing::TestWithParam<InterruptCase> {};

// A signal ends either wait as Return does: the file is finished and whole.
TEST_P(RecordingInterrupted, FinishesTheFile)
{
    const InterruptCase& c = GetParam();
    TemporaryDirectory directory;
    const std::string path = directory.file("take.caf");
    std::vector<std::string> argv{kOstrell};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(path);
    ProcessOptions options;
    // Keeps standard input open with nothing in it, so the rows without -s really wait for Return
    // and it is the signal that ends the wait.
    options.keepInputOpen = true;
    options.steps.push_back({ProcessStep::SendSignal, 1.5, c.prompt, "", c.signal, {}});
    const ProcessResult run = RunProcess(argv, options);
    ASSERT_TRUE(run.exited) << "signal " << run.termSignal;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, std::string(c.prompt) + "\n* recording done *\n");
    EXPECT_EQ(run.err, "");
    // Well below the 30 s of the timed rows, so a recorder that finished its full time instead of
    // heeding the signal would fail.
    EXPECT_LT(run.seconds, 20.0);

    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_NEAR(probe.duration, 1.5, 0.55);
    // ffmpeg decodes it to the end without complaint.
    ProcessResult decode;
    // With "-v error" ffmpeg writes nothing but errors, so an empty standard error below means
    // that the whole file decoded without one.
    EXPECT_TRUE(RunHelper("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &decode));
    EXPECT_EQ(decode.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordingInterrupted,
    testing::Values(InterruptCase{"CtrlCUntilReturn", {}, "Recording, press <return> to stop:", SIGINT},
                    InterruptCase{"TermUntilReturn", {}, "Recording, press <return> to stop:", SIGTERM},
                    InterruptCase{"CtrlCTimed", {"-s", "30"}, "Recording...", SIGINT},
                    InterruptCase{"TermTimedAac", {"-s", "30", "-d", "aac"}, "Recording...", SIGTERM}),
    [](const testing::TestParamInfo<InterruptCase>& test) { return std::string(test.param.name); });

// --- Playback ------------------------------------------------------------

// The reference noise, and the files made from it by other tools.
class PlaybackFixture : public testing::Test {
protected:
    // Two seconds of noise, so that any sample lost, repeated or changed shows. Convert reads the
    // WAV written here, so it must exist before the test body runs.
    void SetUp() override
    {
        reference = Noise(size_t(kServerRate) * 2, kChannels, 11);
        referencePath = directory.file("reference.wav");
        WriteWav16(referencePath, kServerRate, kChannels, reference);
    }

    // The reference converted by ffmpeg, or by sox when the options start
    // with "sox".
    std::string Convert(const std::string& name, const std::vector<std::string>& codecOptions)
    {
        const std::string path = directory.file(name);
        // The word "sox" is a marker and is not passed on: the options are copied from the second
        // element in that case. For both programs the options stand between input and output and
        // so apply to the output.
        const bool bySox = !codecOptions.empty() && codecOptions[0] == "sox";
        std::vector<std::string> arguments;
        if (bySox)
            arguments = {referencePath};
        else
            arguments = {"-nostdin", "-v", "error", "-y", "-i", referencePath};
        arguments.insert(arguments.end(), codecOptions.begin() + (bySox ? 1 : 0), codecOptions.end());
        arguments.push_back(path);
        // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value.
        // After a failed conversion the path is still returned and the later checks fail as well.
        EXPECT_TRUE(RunHelper(bySox ? "sox" : "ffmpeg", arguments)) << name;
        return path;
    }

    TemporaryDirectory directory;
    std::vector<int16_t> reference;
    std::string referencePath;
};

struct ExactPlayCase {
    const char* name;
    const char* fileName;
    std::vector<std::string> ffmpegOptions;  // empty: the reference WAV itself
    std::string formatLine;                  // empty: not compared
    std::string bufferLine;
};

std::ostream& operator<<(std::ostream& out, const ExactPlayCase& c) { return out << c.name; }

// WithParamInterface instead of TestWithParam, because the fixture already derives from
// testing::Test and a second Test base would be ambiguous.
class ExactPlayback : public PlaybackFixture, public testing::WithParamInterface<ExactPlayCase> {
protected:
    // The body of both tests below. Only the way wrenby is started and the name it prints depend
    // on fromPipe; the format line, the buffer line and the samples must be the same.
    void PlaysBitExact(bool fromPipe)
    {
        const ExactPlayCase& c = GetParam();
        // Without options fileName is ignored and the reference WAV itself is played.
        const std::string path = c.ffmpegOptions.empty() ? referencePath : Convert(c.fileName, c.ffmpegOptions);
        const Playback playback =
            fromPipe ? PlayFromPipeAndCapture(directory, path) : PlayAndCapture(directory, {path});
        ASSERT_TRUE(playback.run.exited);
        EXPECT_EQ(playback.run.exitStatus, 0);
        EXPECT_EQ(playback.run.err, "");
        const std::string name = PlayedName(path, fromPipe);
        // An empty formatLine also leaves bufferLine unused; the text is then checked by its
        // beginning and its last line.
        if (!c.formatLine.empty()) {
            EXPECT_EQ(playback.run.out, "Playing file: " + name + "\n" + c.formatLine + c.bufferLine);
        } else {
            EXPECT_EQ(playback.run.out.rfind("Playing file: " + name + "\nFile format: ", 0), 0u) << playback.run.out;
            EXPECT_TRUE(EndsWithBufferLine(playback.run.out)) << playback.run.out;
        }
        // The reference is the excerpt here, so all of it, 2 s or 176400 samples in stereo, has to
        // be found in the capture without a gap.
        EXPECT_TRUE(IsExactExcerpt(reference, playback.captured));
    }
};

// Linear PCM and lossless files at the server's rate arrive bit-exact and
// whole, the tail included.
TEST_P(ExactPlayback, ArrivesBitExact) { PlaysBitExact(false); }

// The same files through a pipe, as standard input: those that are read as
// they arrive and those that wait for the end of the input alike.
TEST_P(ExactPlayback, ArrivesBitExactFromAPipe) { PlaysBitExact(true); }

// The packet count follows from the frame size: 24-bit stereo takes 6 bytes, and 65536 / 6 gives
// 10922 whole frames, while the printed byte size stays 65536. Float takes 8 bytes, which gives
// 8192. Widening 16-bit noise to 24 bits or float loses nothing, so these rows can be held to
// exact samples too.
INSTANTIATE_TEST_SUITE_P(
    Table, ExactPlayback,
    testing::Values(
        ExactPlayCase{"Wav16", "", {}, PcmFormatLine(2, 44100, false), BufferLine(65536, 16384)},
        ExactPlayCase{
            "Aiff16", "x.aiff", {"-c:a", "pcm_s16be"}, PcmFormatLine(2, 44100, true), BufferLine(65536, 16384)},
        ExactPlayCase{"Au16", "x.au", {"-c:a", "pcm_s16be"}, PcmFormatLine(2, 44100, true), BufferLine(65536, 16384)},
        ExactPlayCase{"SoxAiff16",
                      "x.aif",
                      {"sox", "-e", "signed", "-b", "16"},
                      PcmFormatLine(2, 44100, true),
                      BufferLine(65536, 16384)},
        ExactPlayCase{"SoxAu16",
                      "x.snd",
                      {"sox", "-t", "au", "-e", "signed", "-b", "16"},
                      PcmFormatLine(2, 44100, true),
                      BufferLine(65536, 16384)},
        ExactPlayCase{"SoxWav16",
                      "x.wav",
                      {"sox", "-e", "signed", "-b", "16"},
                      PcmFormatLine(2, 44100, false),
                      BufferLine(65536, 16384)},
        ExactPlayCase{
            "Caf16", "x.caf", {"-c:a", "pcm_s16le"}, PcmFormatLine(2, 44100, false), BufferLine(65536, 16384)},
        ExactPlayCase{"Wav24",
                      "x.wav",
                      {"-c:a", "pcm_s24le"},
                      "File format: AudioStreamBasicDescription:  2 ch,  44100 Hz, 'lpcm' (0x0000000C) 24-bit "
                      "little-endian signed integer\n",
                      BufferLine(65536, 10922)},
        ExactPlayCase{"WavFloat",
                      "x.wav",
                      {"-c:a", "pcm_f32le"},
                      "File format: AudioStreamBasicDescription:  2 ch,  44100 Hz, 'lpcm' (0x00000009) 32-bit "
                      "little-endian float\n",
                      BufferLine(65536, 8192)},
        ExactPlayCase{"Flac", "x.flac", {"-c:a", "flac"}, "", ""},
        ExactPlayCase{"Alac", "x.m4a", {"-c:a", "alac"}, "", ""}),
    [](const testing::TestParamInfo<ExactPlayCase>& test) { return std::string(test.param.name); });

struct LossyPlayCase {
    const char* name;
    const char* fileName;
    std::vector<std::string> ffmpegOptions;
    // Four characters, so AAC has a space at the end: "aac ".
    const char* formatID;  // as "File format:" shows it
};

std::ostream& operator<<(std::ostream& out, const LossyPlayCase& c) { return out << c.name; }

class LossyPlayback : public PlaybackFixture, public testing::WithParamInterface<LossyPlayCase> {
protected:
    void SoundsLikeTheFile(bool fromPipe);
};

// Lossy files: what arrives is, as a whole, what ffmpeg decodes from them.
TEST_P(LossyPlayback, SoundsLikeTheFile) { SoundsLikeTheFile(false); }

// The same files through a pipe, as standard input.
TEST_P(LossyPlayback, SoundsLikeTheFileFromAPipe) { SoundsLikeTheFile(true); }

void LossyPlayback::SoundsLikeTheFile(bool fromPipe)
{
    const LossyPlayCase& c = GetParam();
    // A tone sweep codecs keep well, rather than noise.
    std::vector<int16_t> tones = Tone(size_t(kServerRate), kChannels, kServerRate, 440, 8000);
    // The second tone has three times the frequency of the first, so the step between them marks
    // the middle of the sound and would show a shift or a missing part.
    const std::vector<int16_t> second = Tone(size_t(kServerRate), kChannels, kServerRate, 1320, 8000);
    tones.insert(tones.end(), second.begin(), second.end());
    // Replaces the noise that SetUp wrote, and has to come before Convert, which reads this path.
    // The reference member still holds the noise and is not used in this test.
    WriteWav16(referencePath, kServerRate, kChannels, tones);
    const std::string path = Convert(c.fileName, c.ffmpegOptions);
    // The yardstick is ffmpeg's decoding and not the tones, so that what the encoder itself
    // changed does not count against the player.
    const std::vector<int16_t> decoded = DecodeWithFfmpeg(path, kServerRate, kChannels);

    const Playback playback = fromPipe ? PlayFromPipeAndCapture(directory, path) : PlayAndCapture(directory, {path});
    ASSERT_TRUE(playback.run.exited);
    EXPECT_EQ(playback.run.exitStatus, 0);
    EXPECT_EQ(playback.run.err, "");
    EXPECT_EQ(playback.run.out.rfind(
                  "Playing file: " + PlayedName(path, fromPipe) + "\nFile format: AudioStreamBasicDescription: ", 0),
              0u);
    EXPECT_NE(playback.run.out.find(std::string("'") + c.formatID + "'"), std::string::npos) << playback.run.out;

    const Span heard = ActiveSpan(playback.captured, kChannels, 500);
    const Span inFile = ActiveSpan(decoded, kChannels, 500);
    ASSERT_GT(heard.frames(), 0);
    // Within 1323 frames at 44100 Hz, so a dropped start or tail longer than 0.03 s fails.
    EXPECT_NEAR(double(heard.frames()), double(inFile.frames()), 0.03 * kServerRate) << "played whole";
    // Compare the half second around the change of tone.
    const long window = kServerRate / 2;
    // Moves the start back where the window would run past the last frame, and up to 0 where it
    // would be negative. The samples have to hold at least one window, half a second.
    auto slice = [&](const std::vector<int16_t>& samples, long from) {
        from = std::max(0L, std::min(from, long(samples.size() / kChannels) - window));
        return std::vector<int16_t>(samples.begin() + from * kChannels, samples.begin() + (from + window) * kChannels);
    };
    // At 44100 Hz this is frame 33075, so the window of 22050 frames runs to 55125 with the change
    // of tone at 44100 in its centre.
    const long middle = kServerRate - window / 2;
    // Both slices count from the first active frame of their own signal, which cancels the
    // player's delay and any silence at the start of the decoded file.
    EXPECT_GT(BestCorrelation(slice(decoded, inFile.first + middle), slice(playback.captured, heard.first + middle),
                              kChannels, 300),
              0.9);
}

// The format shown is that of the codec, not of the container: the M4A and the ADTS file both have
// to report "aac ".
INSTANTIATE_TEST_SUITE_P(Table, LossyPlayback,
                         testing::Values(LossyPlayCase{"Mp3", "x.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, ".mp3"},
                                         LossyPlayCase{"OggVorbis", "x.ogg", {"-c:a", "libvorbis"}, "vorb"},
                                         LossyPlayCase{"M4aAac", "x.m4a", {"-c:a", "aac", "-b:a", "192k"}, "aac "},
                                         LossyPlayCase{"Adts", "x.aac", {"-c:a", "aac", "-b:a", "192k"}, "aac "},
                                         LossyPlayCase{"Opus", "x.opus", {"-c:a", "libopus", "-b:a", "128k"}, "opus"},
                                         LossyPlayCase{"WavUlaw", "x.wav", {"-c:a", "pcm_mulaw"}, "ulaw"},
                                         LossyPlayCase{"AifcIma4", "x.aifc", {"-c:a", "adpcm_ima_qt"}, "ima4"},
                                         LossyPlayCase{"SoxWavAlaw", "x.wav", {"sox", "-e", "a-law"}, "alaw"}),
                         [](const testing::TestParamInfo<LossyPlayCase>& test) {
                             return std::string(test.param.name);
                         });

struct VolumeCase {
    const char* name;
    std::vector<std::string> arguments;  // {path} for the file
    // The factor expected on each sample, which is not always the number given: "abc" leaves 1.0
    // and "-2" gives 0.0.
    double gain;
};

std::ostream& operator<<(std::ostream& out, const VolumeCase& c) { return out << c.name; }

class PlaybackVolume : public PlaybackFixture, public testing::WithParamInterface<VolumeCase> {};

// The volume scales every sample (to the nearest step).
TEST_P(PlaybackVolume, ScalesEverySample)
{
    const VolumeCase& c = GetParam();
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
        arguments.push_back(argument == "{path}" ? referencePath : argument);
    const Playback playback = PlayAndCapture(directory, arguments);
    ASSERT_TRUE(playback.run.exited);
    EXPECT_EQ(playback.run.exitStatus, 0);
    EXPECT_EQ(playback.run.err, "");
    // The volume does not show in the printed text, which is the same for all rows.
    EXPECT_EQ(playback.run.out,
              "Playing file: " + referencePath + "\n" + PcmFormatLine(2, 44100, false) + BufferLine(65536, 16384));

    // Silence has no first active frame to line up with, so it is checked separately and the
    // comparison below is skipped.
    if (c.gain == 0) {
        EXPECT_EQ(ActiveSpan(playback.captured, kChannels, 0).frames(), 0) << "silence";
        return;
    }
    // With threshold 0 the first frame that is not silent is taken as frame 0 of the reference.
    // The noise must therefore start with a frame that is still audible after scaling, or the
    // comparison would be shifted.
    const Span heard = ActiveSpan(playback.captured, kChannels, 0);
    ASSERT_GE(heard.first, 0);
    // Makes sure that the whole reference fits behind that position before the loop indexes the
    // capture.
    ASSERT_GE(playback.captured.size(), size_t(heard.first) * kChannels + reference.size());
    // Collects the largest difference and its place, so a wrong gain gives one message and not one
    // for each of the 176400 samples.
    size_t worst = 0;
    long worstDifference = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        // A sample of 101 at 0.5 is 50.5 and rounds to 51; with the tolerance of 1 below, 50 and
        // 52 pass as well, so the player may round differently.
        const long expected = std::lround(reference[i] * c.gain);
        const long difference = std::labs(playback.captured[size_t(heard.first) * kChannels + i] - expected);
        if (difference > worstDifference) {
            worstDifference = difference;
            worst = i;
        }
    }
    EXPECT_LE(worstDifference, 1) << "at sample " << worst;
}

// The three spellings -v, -vol and --volume set the same value, before or after the path, and the
// last one given counts.
INSTANTIATE_TEST_SUITE_P(Table, PlaybackVolume,
                         testing::Values(VolumeCase{"Half", {"-v", "0.5", "{path}"}, 0.5},
                                         VolumeCase{"QuarterAfterThePath", {"{path}", "--volume", "0.25"}, 0.25},
                                         VolumeCase{"NotANumberKeepsFull", {"-v", "abc", "{path}"}, 1.0},
                                         VolumeCase{"LaterOptionWins", {"-v", "0.1", "-vol", "0.5", "{path}"}, 0.5},
                                         VolumeCase{"NegativeIsSilence", {"-v", "-2", "{path}"}, 0.0}),
                         [](const testing::TestParamInfo<VolumeCase>& test) { return std::string(test.param.name); });

// 8000 Hz mono: each buffer holds about a second; the last ones are heard.
TEST(PlaybackTail, LowRateFilePlaysToItsEnd)
{
    TemporaryDirectory directory;
    // 20000 frames at 8000 Hz: two full buffers of 8192 frames and a last one of 3616, so the end
    // of the file sits in a partly filled buffer.
    const double seconds = 2.5;
    const std::string path = directory.file("low.wav");
    WriteWav16(path, 8000, 1, Tone(size_t(8000 * seconds), 1, 8000, 440, 8000));
    const Playback playback = PlayAndCapture(directory, {path});
    ASSERT_TRUE(playback.run.exited);
    EXPECT_EQ(playback.run.exitStatus, 0);
    EXPECT_EQ(playback.run.out,
              "Playing file: " + path + "\n" + PcmFormatLine(1, 8000, false) + BufferLine(16384, 8192));
    const Span heard = ActiveSpan(playback.captured, kChannels, 1000);
    // The last buffer lasts 0.452 s, so a player that stopped before it was heard would miss the
    // 0.03 s margin by far.
    EXPECT_NEAR(double(heard.frames()) / kServerRate, seconds, 0.03);
}

TEST(PlaybackEmpty, FileWithoutPacketsEndsCleanly)
{
    TemporaryDirectory directory;
    const std::string path = directory.file("empty.wav");
    // Writes a WAV with a valid header and no samples, so the format can be read and printed but
    // there is no packet to play.
    WriteWav16(path, 44100, 2, {});
    const Playback playback = PlayAndCapture(directory, {path});
    ASSERT_TRUE(playback.run.exited);
    EXPECT_EQ(playback.run.exitStatus, 0);
    EXPECT_EQ(playback.run.err, "");
    EXPECT_EQ(playback.run.out,
              "Playing file: " + path + "\n" + PcmFormatLine(2, 44100, false) + BufferLine(65536, 16384));
    EXPECT_EQ(ActiveSpan(playback.captured, kChannels, 0).frames(), 0);
    // Far below the 60 s after which the run would be cut off, so a player that waits for a buffer
    // that never gets filled fails here.
    EXPECT_LT(playback.run.seconds, 10.0);
}

}  // namespace
