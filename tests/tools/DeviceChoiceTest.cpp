// --device, PULSE_SINK and PULSE_SOURCE choose the tools' output and input
// on the private sound server, which gets a second null sink for it.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolPaths.h"

namespace {

// SetUp loads a sink of this name, the tests play to it, and its recordable side is the same name
// with ".monitor" added.
const std::string kSecondSink = "second_sink";

// How a test names the device: by the client library's variable, or by
// --device in either of its forms.
enum class ChosenBy { Variable, Option, OptionInOneWord };

// gtest uses this to show the parameter in failure messages, and the name generator at the end of
// the file reuses it, so each word must differ from the others and hold only letters, digits or
// underscores.
std::ostream& operator<<(std::ostream& out, ChosenBy by)
{
    return out << (by == ChosenBy::Variable ? "Variable" : by == ChosenBy::Option ? "Option" : "OptionInOneWord");
}

class DeviceChoice : public testing::TestWithParam<ChosenBy> {
protected:
    void SetUp() override
    {
        ProcessResult load;
        // A failure here skips the test body but still runs TearDown, which then finds module
        // empty and has nothing to unload.
        ASSERT_TRUE(RunHelper(
            "pactl",
            {"load-module", "module-null-sink", "sink_name=" + kSecondSink, "rate=44100", "channels=2", "norewinds=1"},
            &load))
            << load.err;
        // pactl prints the new module's index followed by a newline. "23\n" is kept as "23", the
        // form that unload-module takes.
        module = load.out.substr(0, load.out.find('\n'));
    }
    void TearDown() override
    {
        if (!module.empty())
            RunHelper("pactl", {"unload-module", module});
    }

    // The tool's run with device chosen the test's way; variable is the
    // environment variable that chooses it.
    static ProcessResult RunChoosing(std::vector<std::string> argv, const std::string& variable,
                                     const std::string& device)
    {
        // argv is a copy, so the insertions below leave the caller's list alone. It must hold at
        // least the program, because they go in at begin() + 1.
        ProcessOptions options;
        options.timeoutSeconds = 60;
        switch (GetParam()) {
        case ChosenBy::Variable: options.environment = {{variable, device}}; break;
        // The option goes right after the program and before the rest: {kWrenby, path} becomes
        // {kWrenby, "--device", "second_sink", path}. The one-word form adds a single element
        // instead of two.
        case ChosenBy::Option: argv.insert(argv.begin() + 1, {"--device", device}); break;
        case ChosenBy::OptionInOneWord: argv.insert(argv.begin() + 1, "--device=" + device); break;
        }
        return RunProcess(argv, options);
    }

    TemporaryDirectory directory;
    std::string module;
};

TEST_P(DeviceChoice, ChoosesWhereWrenbyPlays)
{
    const std::vector<int16_t> noise = Noise(size_t(kServerRate), kServerChannels, 21);
    const std::string path = directory.file("noise.wav");
    WriteWav16(path, kServerRate, kServerChannels, noise);

    // Both sinks are captured during the same run, so one playback shows that the sound reached
    // the chosen sink and also that none of it went to the default. The captures start before the
    // tool so that the beginning of the file is not missed.
    MonitorCapture chosen(directory.file("chosen.raw"), kSecondSink + ".monitor");
    MonitorCapture usual(directory.file("usual.raw"));
    chosen.Start();
    usual.Start();
    const ProcessResult run = RunChoosing({kWrenby, path}, "PULSE_SINK", kSecondSink);
    const std::vector<int16_t> heardThere = chosen.Stop();
    const std::vector<int16_t> heardUsually = usual.Stop();

    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    // The file is looked for inside the capture, not the other way round, since the capture may
    // also hold silence before and after it.
    EXPECT_TRUE(IsExcerptOf(noise, heardThere)) << "the chosen sink got the whole file";
    EXPECT_EQ(ActiveSpan(heardUsually, kServerChannels, 0).frames(), 0) << "the default sink got nothing";
}

TEST_P(DeviceChoice, ChoosesWhatOstrellRecords)
{
    // Different noise into each sink; the second sink's monitor is recorded.
    const std::vector<int16_t> usualNoise = Noise(size_t(kServerRate) * 5, kServerChannels, 31);
    // The last argument differs (32 against 31) so that the two sinks carry different noise and a
    // match tells which one was recorded.
    const std::vector<int16_t> chosenNoise = Noise(size_t(kServerRate) * 5, kServerChannels, 32);
    WriteWav16(directory.file("usual.wav"), kServerRate, kServerChannels, usualNoise);
    WriteWav16(directory.file("chosen.wav"), kServerRate, kServerChannels, chosenNoise);
    BackgroundPlayer usualPlayer(directory.file("usual.wav"));
    BackgroundPlayer chosenPlayer(directory.file("chosen.wav"), kSecondSink);
    // The players need time to start: silence at the head of the recording would keep it from
    // being an excerpt of the noise. About 0.8 s of waiting and 1 s of recording fit well within
    // the 5 s played.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));

    const std::string path = directory.file("take.wav");
    const ProcessResult run = RunChoosing({kOstrell, "-s", "1", path}, "PULSE_SOURCE", kSecondSink + ".monitor");
    usualPlayer.Finish();
    chosenPlayer.Finish();

    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "Recording...\n* recording done *\n");
    EXPECT_EQ(run.err, "");
    const std::vector<int16_t> recorded = DecodeWithFfmpeg(path, kServerRate, kServerChannels);
    // Half a second at least must have been recorded, so that a match on a tiny fragment does not
    // count as success.
    EXPECT_GT(recorded.size(), size_t(kServerRate / 2) * kServerChannels);
    EXPECT_TRUE(IsExcerptOf(recorded, chosenNoise)) << "what the second sink played";
    EXPECT_FALSE(IsExcerptOf(recorded, usualNoise));
}

// A name the server does not know: one error line and status 1, no hang.
TEST_P(DeviceChoice, UnknownNamesFail)
{
    // The file is playable, which leaves the sink's name as the reason for the failure.
    const std::string tone = directory.file("tone.wav");
    WriteWav16(tone, kServerRate, kServerChannels, Tone(4410, kServerChannels, kServerRate, 440, 8000));
    const ProcessResult play = RunChoosing({kWrenby, tone}, "PULSE_SINK", "no_such_sink");
    ASSERT_TRUE(play.exited);
    EXPECT_EQ(play.exitStatus, 1);
    EXPECT_EQ(play.err, "Error: AudioQueueStart failed ('ndev')\n");

    // Without -r the recorder has to ask the source for its rate, so the unknown name already
    // fails while the queue is being created.
    const ProcessResult record =
        RunChoosing({kOstrell, "-s", "1", directory.file("take.wav")}, "PULSE_SOURCE", "no_such_source");
    ASSERT_TRUE(record.exited);
    EXPECT_EQ(record.exitStatus, 1);
    EXPECT_EQ(record.out, "");
    EXPECT_EQ(record.err, "Error: AudioQueueNewInput failed ('ndev')\n") << "looking up its rate";

    // With the rate given there is nothing to look up, so the same unknown name gets past the
    // creation and fails only when the queue starts. Both paths must end before "Recording..." is
    // printed.
    const ProcessResult withRate =
        RunChoosing({kOstrell, "-r", "44100", "-s", "1", directory.file("take.wav")}, "PULSE_SOURCE", "no_such_source");
    ASSERT_TRUE(withRate.exited);
    EXPECT_EQ(withRate.exitStatus, 1);
    EXPECT_EQ(withRate.out, "");
    EXPECT_EQ(withRate.err, "Error: AudioQueueStart failed ('ndev')\n") << "connecting to it";
}

INSTANTIATE_TEST_SUITE_P(Ways, DeviceChoice,
                         testing::Values(ChosenBy::Variable, ChosenBy::Option, ChosenBy::OptionInOneWord),
                         [](const testing::TestParamInfo<ChosenBy>& test) {
                             // The streamed word ends the test's full name, as in
                             // Ways/DeviceChoice.UnknownNamesFail/OptionInOneWord.
                             std::ostringstream name;
                             name << test.param;
                             return name.str();
                         });

}  // namespace
