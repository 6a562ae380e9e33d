// Ostrell ended from outside while it records noise from the sink's monitor:
// killed outright, what it wrote so far stays readable for uncompressed
// types; asked to stop (SIGINT, SIGTERM), every type is complete.

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <mutex>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "ToolRuns.h"

namespace {

struct RecordedType {
    const char* name;
    const char* fileName;
    const char* dataFormat;
    bool uncompressed;
};

std::ostream& operator<<(std::ostream& out, const RecordedType& t) { return out << t.name; }

const std::vector<RecordedType> kRecordedTypes = {
    {"caf_lpcm", "r.caf", "lpcm", true},  {"wav", "r.wav", "lpcm", true},   {"aif", "r.aif", "lpcm", true},
    {"aifc", "r.aifc", "lpcm", true},     {"au", "r.au", "lpcm", true},     {"caf_aac", "r.caf", "aac ", false},
    {"caf_alac", "r.caf", "alac", false}, {"m4a", "r.m4a", "aac ", false},  {"mp4", "r.mp4", "aac ", false},
    {"adts", "r.aac", "aac ", false},     {"flac", "r.flac", "flac", false}, {"opus", "r.opus", "opus", false},
};

struct Ending {
    const char* name;
    int signal;
    double afterSeconds;  // after "Recording..."
};

const std::vector<Ending> kEndings = {
    {"killed_early", SIGKILL, 1.1}, {"killed_later", SIGKILL, 2.3}, {"interrupted", SIGINT, 1.6},
    {"terminated", SIGTERM, 2.0}};

const double kBufferSeconds = 0.5;

class EndedRecorder : public testing::TestWithParam<RecordedType> {};

TEST_P(EndedRecorder, LeavesAReadableFile)
{
    const RecordedType& type = GetParam();
    TemporaryDirectory directory;
    WriteWav16(directory.file("noise.wav"), kServerRate, kServerChannels,
               Noise(size_t(kServerRate) * 6, kServerChannels, 3));
    BackgroundPlayer noise(directory.file("noise.wav"));

    std::mutex report;
    RunInParallel(kEndings.size(), kEndings.size(), [&](size_t i) {
        const Ending& ending = kEndings[i];
        const std::string path = directory.file(std::string(ending.name) + "-" + type.fileName);
        ChildOptions options;
        ChildAction stop;
        stop.afterOutput = "Recording...\n";
        stop.delay = ending.afterSeconds;
        stop.signal = ending.signal;
        options.actions = {stop};
        const ChildResult run = RunRecorder({"-d", type.dataFormat, "-s", "20", path}, options);
        const ProbeResult probe = ProbeFile(path);
        const ChildResult play = RunPlayer(path);

        std::lock_guard<std::mutex> hold(report);
        SCOPED_TRACE(std::string(ending.name) + ": " + run.out + run.err);
        ASSERT_GE(run.actionTimes[0], 0) << "the recording did not start";
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(PlayerEndedCleanly(play, path));
        if (ending.signal == SIGKILL) {
            EXPECT_EQ(run.termSignal, SIGKILL);
            if (type.uncompressed) {
                // Every buffer but the one being filled.
                ASSERT_TRUE(probe.ok) << "ffprobe cannot read what was left";
                EXPECT_GE(probe.duration, ending.afterSeconds - kBufferSeconds - 0.35);
                EXPECT_LE(probe.duration, ending.afterSeconds + 0.3);
                EXPECT_TRUE(PlayerPlayedWholeFile(play, path));
            } else {
                std::printf("%s %s after %.1f s: %s, ffprobe %s (%.2f s), wrenby %s", type.name, ending.name,
                            ending.afterSeconds,
                            (std::to_string(ReadWholeFile(path).size()) + " bytes").c_str(),
                            probe.ok ? "reads it" : "cannot read it", probe.duration,
                            play.err.empty() ? "plays it\n" : play.err.c_str());
            }
        } else {
            EXPECT_TRUE(run.exited && run.exitStatus == 0) << "signal " << run.termSignal;
            ASSERT_TRUE(probe.ok) << "ffprobe cannot read the stopped recording";
            EXPECT_NEAR(probe.duration, ending.afterSeconds, 0.6);
            EXPECT_TRUE(PlayerPlayedWholeFile(play, path));
        }
    });
    noise.Finish();
}

INSTANTIATE_TEST_SUITE_P(EveryWritableType, EndedRecorder, testing::ValuesIn(kRecordedTypes),
                         [](const testing::TestParamInfo<RecordedType>& info) { return info.param.name; });

}  // namespace
