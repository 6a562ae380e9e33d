// Ostrell ended from outside while it records a tone from the sink's monitor:
// killed outright, every type and data format keeps all it wrote but the
// buffer being filled, readable by ffprobe and wrenby; asked to stop
// (SIGINT, SIGTERM), every type is complete.

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <mutex>

#include "AudioFile.h"
#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolRuns.h"

namespace {

// Seconds of audio in the file as the player's file calls see it: read
// packet by packet, and as the headers state it ("edur"); -1 when it cannot
// be opened or read to its end.
struct FileServicesLength {
    // Both start at -1, and a failed call leaves its field there. The kill checks compare them
    // within 0.1 s of a duration that must be above zero, so -1 can never pass for a short
    // recording.
    double read = -1;
    double stated = -1;
};

// Measures one file in two independent ways, through a single open: the duration property gives
// stated, and counting frames packet by packet gives read.
FileServicesLength LengthThroughFileServices(const std::string& path)
{
    FileServicesLength length;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                                           CFIndex(path.size()), false);
    AudioFileID file = nullptr;
    const OSStatus opened = AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file);
    // Released before the status is looked at, so the early return below does not leak it.
    CFRelease(url);
    if (opened != 0)
        return length;
    Float64 stated = 0;
    UInt32 statedSize = sizeof stated;
    if (AudioFileGetProperty(file, kAudioFilePropertyEstimatedDuration, &statedSize, &stated) == 0)
        length.stated = stated;
    AudioStreamBasicDescription format{};
    UInt32 bound = 0, size = sizeof format;
    double frames = -1;
    // Each property call takes the buffer's size through size and may change it, hence the new
    // value set inside the second call. If either call fails, nothing is read and frames stays -1.
    if (AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &format) == 0 &&
        AudioFileGetProperty(file, kAudioFilePropertyPacketSizeUpperBound, &(size = sizeof bound), &bound) == 0) {
        constexpr UInt32 kPacketsPerRead = 64;
        // Room for 64 packets of the largest size the file can hold, so a full batch always fits.
        std::vector<UInt8> data(size_t(bound) * kPacketsPerRead);
        std::vector<AudioStreamPacketDescription> descriptions(kPacketsPerRead);
        frames = 0;
        for (SInt64 next = 0;;) {
            UInt32 count = kPacketsPerRead, bytes = 0;
            // count goes in as the packets wanted and comes back as the packets read. Zero with a
            // good status is the end of the file; an error throws away the frames counted so far.
            if (AudioFileReadPackets(file, false, &bytes, descriptions.data(), next, &count, data.data()) != 0) {
                frames = -1;
                break;
            }
            if (count == 0)
                break;
            // mFramesPerPacket is 0 when packets differ in length, and then each description
            // carries its own count. At 1024 frames a packet, 43 packets make 44032 frames, or
            // 0.998 s at 44100 Hz.
            for (UInt32 i = 0; i < count; ++i)
                frames += format.mFramesPerPacket ? format.mFramesPerPacket : descriptions[i].mVariableFramesInPacket;
            next += count;
        }
    }
    AudioFileClose(file);
    // A file that opens but holds no packets gives 0, not -1.
    length.read = frames < 0 ? -1 : frames / format.mSampleRate;
    return length;
}

struct RecordedType {
    const char* name;
    const char* fileName;
    const char* dataFormat;
    double mostLostAtKill;  // seconds: the buffer being filled, and what an encoder holds
};

// Lets GoogleTest print the type's name in its messages instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const RecordedType& t) { return out << t.name; }

// Uncompressed formats lose the buffer being filled; encoded ones at most a
// second.
constexpr double kBufferLoss = 0.85;
constexpr double kEncodedLoss = 1.0;

const std::vector<RecordedType> kRecordedTypes = {
    {"caf_lpcm", "r.caf", "lpcm", kBufferLoss},   {"caf_ulaw", "r.caf", "ulaw", kBufferLoss},
    {"caf_alaw", "r.caf", "alaw", kBufferLoss},   {"caf_ima4", "r.caf", "ima4", kBufferLoss},
    {"caf_aac", "r.caf", "aac ", kEncodedLoss},   {"caf_alac", "r.caf", "alac", kEncodedLoss},
    {"wav", "r.wav", "lpcm", kBufferLoss},        {"wav_ulaw", "r.wav", "ulaw", kBufferLoss},
    {"wav_alaw", "r.wav", "alaw", kBufferLoss},   {"aif", "r.aif", "lpcm", kBufferLoss},
    {"aifc", "r.aifc", "lpcm", kBufferLoss},      {"aifc_ulaw", "r.aifc", "ulaw", kBufferLoss},
    {"aifc_alaw", "r.aifc", "alaw", kBufferLoss}, {"aifc_ima4", "r.aifc", "ima4", kBufferLoss},
    {"au", "r.au", "lpcm", kBufferLoss},          {"au_ulaw", "r.au", "ulaw", kBufferLoss},
    {"au_alaw", "r.au", "alaw", kBufferLoss},     {"m4a", "r.m4a", "aac ", kEncodedLoss},
    {"m4a_alac", "r.m4a", "alac", kEncodedLoss},  {"mp4", "r.mp4", "aac ", kEncodedLoss},
    {"adts", "r.aac", "aac ", kEncodedLoss},      {"flac", "r.flac", "flac", kEncodedLoss},
    {"opus", "r.opus", "opus", kEncodedLoss},
};

struct Ending {
    const char* name;
    int signal;
    double afterSeconds;  // after "Recording..."
};

// The earliest kill comes later than either loss allowance, so even there some audio is demanded:
// at least 0.25 s uncompressed and 0.1 s encoded.
const std::vector<Ending> kEndings = {{"killed_early", SIGKILL, 1.1},
                                      {"killed_later", SIGKILL, 3.0},
                                      {"interrupted", SIGINT, 1.6},
                                      {"terminated", SIGTERM, 2.0}};

class EndedRecorder : public testing::TestWithParam<RecordedType> {};

TEST_P(EndedRecorder, LeavesAReadableFile)
{
    const RecordedType& type = GetParam();
    TemporaryDirectory directory;
    // Six seconds of tone, to outlast the latest ending at 3.0 s.
    WriteWav16(directory.file("tone.wav"), kServerRate, kServerChannels,
               Tone(size_t(kServerRate) * 6, kServerChannels, kServerRate, 440, 8000));
    BackgroundPlayer tone(directory.file("tone.wav"));

    std::mutex report;
    // All endings record the same tone at once, each to its own file, such as killed_early-r.wav.
    RunInParallel(kEndings.size(), kEndings.size(), [&](size_t i) {
        const Ending& ending = kEndings[i];
        const std::string path = directory.file(std::string(ending.name) + "-" + type.fileName);
        ProcessOptions options;
        ProcessStep stop;
        // The delay counts from this output, so the time the recorder takes to start does not
        // shorten the recording.
        stop.afterOutput = "Recording...\n";
        stop.atSeconds = ending.afterSeconds;
        stop.kind = ProcessStep::SendSignal;
        stop.signal = ending.signal;
        options.steps = {stop};
        // The 20 s limit lies far beyond every ending, so it is the signal that ends the run.
        const ProcessResult run = RunRecorder({"-d", type.dataFormat, "-s", "20", path}, options);
        const ProbeResult probe = ProbeFile(path);
        const ProcessResult play = RunPlayer(path);

        // Recording, probing and playing overlap freely; only the checks take turns, which keeps
        // one ending's messages together.
        std::lock_guard<std::mutex> hold(report);
        SCOPED_TRACE(std::string(ending.name) + ": " + run.out + run.err);
        // A failed ASSERT leaves only this lambda, so the other endings are still checked.
        ASSERT_GE(run.stepTimes[0], 0) << "the recording did not start";
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(PlayerEndedCleanly(play, path));
        if (ending.signal == SIGKILL) {
            EXPECT_EQ(run.termSignal, SIGKILL);
            ASSERT_TRUE(probe.ok) << "ffprobe cannot read what was left";
            // A WAVE recording killed at 3.0 s must hold between 2.15 and 3.3 s, an AAC one
            // between 2.0 and 3.3 s.
            EXPECT_GE(probe.duration, ending.afterSeconds - type.mostLostAtKill);
            EXPECT_LE(probe.duration, ending.afterSeconds + 0.3);
            EXPECT_TRUE(PlayerPlayedWholeFile(play, path));
            const FileServicesLength length = LengthThroughFileServices(path);
            // The packets and the stated length must each agree with ffprobe, so sizes in the
            // headers that lag behind the audio show up here.
            EXPECT_NEAR(length.read, probe.duration, 0.1);
            EXPECT_NEAR(length.stated, probe.duration, 0.1) << "the length the file states";
        } else {
            EXPECT_TRUE(run.exited && run.exitStatus == 0) << "signal " << run.termSignal;
            ASSERT_TRUE(probe.ok) << "ffprobe cannot read the stopped recording";
            // No loss allowance here: an interrupt at 1.6 s must leave 1.0 to 2.2 s.
            EXPECT_NEAR(probe.duration, ending.afterSeconds, 0.6);
            EXPECT_TRUE(PlayerPlayedWholeFile(play, path));
        }
    });
    tone.Finish();
}

// The name becomes the test's suffix, as in LeavesAReadableFile/caf_aac, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryWritableType, EndedRecorder, testing::ValuesIn(kRecordedTypes),
                         [](const testing::TestParamInfo<RecordedType>& test) { return test.param.name; });

}  // namespace
