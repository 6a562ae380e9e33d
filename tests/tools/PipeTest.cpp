// Ostrell writing to standard output and wrenby reading standard input,
// through real pipes made by a shell, on the private sound server.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolPaths.h"
#include "WholeFile.h"

namespace {

// Runs a bash pipeline with pipefail, so that its status is the first
// failure's: $OSTRELL and $WRENBY name the tools, $DIR the test's folder.
ProcessResult RunPipeline(const TemporaryDirectory& directory, const std::string& pipeline,
                          ProcessOptions options = ProcessOptions())
{
    options.environment.push_back({"OSTRELL", kOstrell});
    options.environment.push_back({"WRENBY", kWrenby});
    options.environment.push_back({"DIR", directory.path()});
    if (options.timeoutSeconds < 60)
        options.timeoutSeconds = 60;
    return RunProcess({"/bin/bash", "-o", "pipefail", "-c", pipeline}, options);
}

struct StreamCase {
    const char* name;
    std::vector<std::string> options;  // besides -s 1
    const char* formatName;            // as ffprobe names the container
    const char* codecName;
    int rate;
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += " " + word;
    return text;
}

class RecordingToAPipe : public testing::TestWithParam<StreamCase> {};

// A second of each type that streams, through `| cat >`, read back by
// ffprobe and by wrenby; the lines went to standard error. (The samples
// of a recording are checked in SoundTest; here the form is.)
TEST_P(RecordingToAPipe, WritesTheStreamingForm)
{
    const StreamCase& c = GetParam();
    TemporaryDirectory directory;
    const ProcessResult run =
        RunPipeline(directory, "\"$OSTRELL\" -s 1" + Joined(c.options) + " - | cat > \"$DIR/piped\"");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Recording...\n* recording done *\n");

    const std::string path = directory.file("piped");
    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.formatName, c.formatName);
    EXPECT_EQ(probe.codecName, c.codecName);
    EXPECT_EQ(probe.sampleRate, c.rate);
    EXPECT_EQ(probe.channels, 2);
    const std::vector<int16_t> decoded = DecodeWithFfmpeg(path, kServerRate, kServerChannels);
    EXPECT_NEAR(double(decoded.size()) / kServerChannels / kServerRate, 1.0, 0.1);

    const ProcessResult back = RunProcess({kWrenby, path});
    ASSERT_TRUE(back.exited);
    EXPECT_EQ(back.exitStatus, 0);
    EXPECT_EQ(back.out.rfind("Playing file: " + path + "\nFile format: ", 0), 0u) << back.out;
}

INSTANTIATE_TEST_SUITE_P(Types, RecordingToAPipe,
                         testing::Values(StreamCase{"CafByDefault", {}, "caf", "pcm_s16le", 44100},
                                         StreamCase{"CafUlaw", {"-d", "ulaw"}, "caf", "pcm_mulaw", 44100},
                                         StreamCase{"Wav", {"-t", "wav"}, "wav", "pcm_s16le", 44100},
                                         StreamCase{"Au", {"-t", "au"}, "au", "pcm_s16be", 44100},
                                         StreamCase{"Flac", {"-t", "flac"}, "flac", "flac", 44100},
                                         StreamCase{"Adts", {"-t", "aac"}, "aac", "aac", 44100},
                                         StreamCase{"Opus", {"-t", "opus"}, "ogg", "opus", 48000},
                                         StreamCase{"Vorbis", {"-t", "ogg"}, "ogg", "vorbis", 44100},
                                         StreamCase{"Mp3", {"-t", "mp3"}, "mp3", "mp3", 44100}),
                         [](const testing::TestParamInfo<StreamCase>& test) { return std::string(test.param.name); });

// sox reads the WAVE and NeXT/Sun streams, whose sizes say "unknown".
TEST(RecordingToAPipe, SoxReadsWaveAndAu)
{
    TemporaryDirectory directory;
    for (const char* type : {"wav", "au"}) {
        const ProcessResult run = RunPipeline(directory, std::string("\"$OSTRELL\" -s 1 -t ") + type + " - | sox -t " +
                                                             type + " - \"$DIR/copy.wav\"");
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exitStatus, 0) << type << ": " << run.err;
        const ProbeResult probe = ProbeFile(directory.file("copy.wav"));
        ASSERT_TRUE(probe.ok) << type;
        EXPECT_NEAR(probe.duration, 1.0, 0.1) << type;
    }
}

// -v lines and the prompt go to standard error too.
TEST(RecordingToAPipe, VerboseLinesGoToStandardError)
{
    TemporaryDirectory directory;
    ProcessOptions options;
    options.keepInputOpen = true;
    options.steps.push_back({ProcessStep::WriteInput, 1.0, "", "\n", 0, {}});
    const ProcessResult run = RunPipeline(directory, "\"$OSTRELL\" -v -t wav - > \"$DIR/take.wav\"", options);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("Recording, press <return> to stop:\nbuf data ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(", 0x15888 bytes, 0x5622 packets\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\n* recording done *\n"), std::string::npos) << run.err;
    EXPECT_TRUE(ProbeFile(directory.file("take.wav")).ok);
}

// A regular file behind the redirect is finished as a named file is: M4A
// and CAF with AAC, which cannot stream, and a FLAC header with its length.
TEST(RecordingToAFile, RedirectIsFinishedInPlace)
{
    TemporaryDirectory directory;
    for (const char* type : {"m4a", "caf", "flac"}) {
        const std::string options = std::string("-t ") + type + (type[0] == 'c' ? " -d aac" : "");
        const ProcessResult run =
            RunPipeline(directory, "\"$OSTRELL\" -s 1 " + options + " - > \"$DIR/take." + type + "\"");
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exitStatus, 0) << type << ": " << run.err;
        const ProbeResult probe = ProbeFile(directory.file(std::string("take.") + type));
        ASSERT_TRUE(probe.ok) << type;
        EXPECT_NEAR(probe.duration, 1.0, 0.1) << type;
    }
}

// Types and formats that would have to go back in the file: one error line
// before anything is recorded, and nothing written to the pipe.
TEST(RecordingToAPipe, TypesThatCannotStreamAreRefused)
{
    TemporaryDirectory directory;
    for (const char* options : {"-t m4a", "-t mp4", "-t aiff", "-t aifc", "-d aac", "-d alac"}) {
        const ProcessResult run =
            RunPipeline(directory, std::string("\"$OSTRELL\" -s 1 ") + options + " - | wc -c > \"$DIR/bytes\"");
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exitStatus, 1) << options;
        EXPECT_EQ(run.err, "Error: AudioFileCreateWithDescriptor failed ('seek')\n") << options;
        EXPECT_EQ(ReadWholeFile(directory.file("bytes")), "0\n") << options;
    }
}

// The reader goes away after a few bytes: the recording ends with one error
// line and status 1, timed or not, without waiting for its time or Return.
TEST(RecordingToAPipe, ClosedPipeEndsTheRecording)
{
    TemporaryDirectory directory;
    for (const char* options : {"-s 60", "-s 60 -t flac", ""}) {
        ProcessOptions keepOpen;
        keepOpen.keepInputOpen = true;
        const ProcessResult run =
            RunPipeline(directory, std::string("\"$OSTRELL\" ") + options + " - | head -c 1000 > /dev/null", keepOpen);
        ASSERT_TRUE(run.exited) << options;
        EXPECT_EQ(run.exitStatus, 1) << options;
        const std::string error = "Error: AudioFileWritePackets failed ('pipe')\n";
        ASSERT_GE(run.err.size(), error.size()) << options;
        EXPECT_EQ(run.err.substr(run.err.size() - error.size()), error) << options;
        EXPECT_EQ(run.err.find("Error"), run.err.size() - error.size()) << "one error line: " << run.err;
    }
}

// Recorded and played at once: the sink hears the noise played into it,
// whole and exact, through the recorder's pipe to the player.
TEST(LivePipe, RecorderIntoPlayer)
{
    TemporaryDirectory directory;
    const std::vector<int16_t> played = Noise(size_t(kServerRate) * 6, kServerChannels, 9);
    WriteWav16(directory.file("played.wav"), kServerRate, kServerChannels, played);
    // Recording the monitor while playing it would hear itself: the
    // recorder takes a second sink's monitor, the player the default sink.
    ASSERT_TRUE(RunHelper("pactl", {"load-module", "module-null-sink", "sink_name=source_sink"}));
    BackgroundPlayer player(directory.file("played.wav"), "source_sink");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    MonitorCapture capture(directory.file("capture.raw"));
    capture.Start();
    const ProcessResult run =
        RunPipeline(directory, "\"$OSTRELL\" -s 2 --device source_sink.monitor - | \"$WRENBY\" -");
    const std::vector<int16_t> heard = capture.Stop();
    player.Stop();
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "Recording...\n* recording done *\n");
    EXPECT_EQ(run.out.rfind("Playing file: -\nFile format: ", 0), 0u) << run.out;
    const Span active = ActiveSpan(heard, kServerChannels, 100);
    ASSERT_GT(active.frames(), kServerRate);
    const std::vector<int16_t> excerpt(heard.begin() + (active.first + 1000) * kServerChannels,
                                       heard.begin() + (active.first + 1000 + kServerRate) * kServerChannels);
    EXPECT_TRUE(IsExcerptOf(excerpt, played));
}

// `--` ends the options: names that begin with "-" are files.
TEST(EndOfOptions, NamesAfterItAreFiles)
{
    TemporaryDirectory directory;
    ProcessOptions options;
    options.workingDirectory = directory.path();
    const ProcessResult record = RunProcess({kOstrell, "-s", "1", "--", "-take.wav"}, options);
    ASSERT_TRUE(record.exited);
    EXPECT_EQ(record.exitStatus, 0) << record.err;
    EXPECT_EQ(ProbeFile(directory.file("-take.wav")).codecName, "pcm_s16le");
    const ProcessResult play = RunProcess({kWrenby, "--", "-take.wav"}, options);
    ASSERT_TRUE(play.exited);
    EXPECT_EQ(play.exitStatus, 0) << play.err;
    EXPECT_EQ(play.out.rfind("Playing file: -take.wav\n", 0), 0u) << play.out;
}

}  // namespace
