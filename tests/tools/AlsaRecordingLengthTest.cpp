// A timed recording through ALSA's pulse plugin, pointed at the test's
// private server by an ALSA configuration of the test's own, while the
// tool's own server address points nowhere: exact to 5 ms, like the other
// recording lengths, so it runs alone and not in the sanitizer build.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolPaths.h"

namespace {

struct AlsaRecordingCase {
    const char* name;
    const char* fileName;
    std::vector<std::string> options;
};

std::ostream& operator<<(std::ostream& out, const AlsaRecordingCase& c) { return out << c.name; }

class AlsaRecording : public testing::TestWithParam<AlsaRecordingCase> {};

// A timed recording through ALSA lasts the time asked for and holds the
// tone played into the sink whose monitor the plugin records.
TEST_P(AlsaRecording, TwoSecondsOfTheTone)
{
    TemporaryDirectory directory;
    const std::string configuration = WriteAlsaConfiguration(directory);
    constexpr int kAmplitude = 8000;
    WriteWav16(directory.file("tone.wav"), kServerRate, kServerChannels,
               Tone(size_t(kServerRate) * 5, kServerChannels, kServerRate, 440, kAmplitude));
    BackgroundPlayer player(directory.file("tone.wav"));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));

    const std::string path = directory.file(GetParam().fileName);
    std::vector<std::string> argv{kOstrell, "-s", "2"};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    argv.push_back(path);
    ProcessOptions options;
    options.environment = AlsaOnlyEnvironment(configuration);
    options.timeoutSeconds = 60;
    const ProcessResult run = RunProcess(argv, options);
    player.Finish();

    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "Recording...\n* recording done *\n");
    EXPECT_EQ(run.err, "");
    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_NEAR(probe.duration, 2.0, 0.005);
    const std::vector<int16_t> recorded = DecodeWithFfmpeg(path, kServerRate, kServerChannels);
    const Span sound = ActiveSpan(recorded, kServerChannels, kAmplitude / 2);
    EXPECT_GT(sound.frames(), kServerRate * 19 / 10) << "the tone throughout";
    int peak = 0;
    for (int16_t sample : recorded)
        peak = std::max(peak, std::abs(int(sample)));
    EXPECT_NEAR(peak, kAmplitude, 0.1 * kAmplitude) << "the tone at its level";
}

INSTANTIATE_TEST_SUITE_P(Formats, AlsaRecording,
                         testing::Values(AlsaRecordingCase{"Pcm", "take.wav", {}},
                                         AlsaRecordingCase{"Aac", "take.m4a", {"-d", "aac"}}),
                         [](const testing::TestParamInfo<AlsaRecordingCase>& test) {
                             return std::string(test.param.name);
                         });

}  // namespace
