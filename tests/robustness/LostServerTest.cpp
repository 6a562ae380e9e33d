// The sound server goes away while a tool records or plays: the tool ends
// soon after, never waits forever. A server of the test's own is killed,
// frozen, or has its source suspended.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "AudioFixtures.h"
#include "OwnSoundServer.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolRuns.h"

namespace {

const double kKillAfter = 1.6;  // seconds after the tool's start line
const double kEndsWithin = 3.0;

ProcessStep KillServer(OwnSoundServer& server, const std::string& afterOutput)
{
    ProcessStep action;
    action.afterOutput = afterOutput;
    action.atSeconds = kKillAfter;
    action.kind = ProcessStep::Call;
    action.call = [&server] { EXPECT_TRUE(server.Kill()); };
    return action;
}

struct LostServerCase {
    const char* name;
    const char* fileName;
    bool timed;  // -s, else until Return
};

std::ostream& operator<<(std::ostream& out, const LostServerCase& c) { return out << c.name; }

class RecorderLosesServer : public testing::TestWithParam<LostServerCase> {};

// The queue stops for good when the server goes away: the recorder ends its
// wait, finishes the file and reports the loss.
TEST_P(RecorderLosesServer, EndsSoonWithWhatWasCaptured)
{
    OwnSoundServer server;
    ASSERT_TRUE(server.started());
    TemporaryDirectory directory;
    const std::string path = directory.file(GetParam().fileName);
    ProcessOptions options;
    options.environment = {server.environment()};
    options.steps = {KillServer(server, "Recording")};
    options.timeoutSeconds = 30;
    std::vector<std::string> arguments;
    if (GetParam().timed)
        arguments = {"-s", "20"};
    arguments.push_back(path);
    const ProcessResult run = RunRecorder(arguments, options);

    ASSERT_GE(run.stepTimes[0], 0) << run.out << run.err;
    EXPECT_FALSE(run.timedOut);
    EXPECT_LT(run.seconds - run.stepTimes[0], kEndsWithin) << run.out << run.err;
    EXPECT_TRUE(run.exited) << "signal " << run.termSignal;
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "Error: recording stopped early ('nsrv')\n");
    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok) << "the file is not readable";
    EXPECT_GE(probe.duration, kKillAfter - 1.0);
}

// A Ctrl-C that arrives as the server goes away: whichever the recorder
// sees first, it ends at once with the file holding what was captured.
TEST_P(RecorderLosesServer, StopRequestAtTheLossEndsCleanly)
{
    OwnSoundServer server;
    ASSERT_TRUE(server.started());
    TemporaryDirectory directory;
    const std::string path = directory.file(GetParam().fileName);
    ProcessOptions options;
    options.environment = {server.environment()};
    ProcessStep interrupt;
    interrupt.afterOutput = "Recording";
    interrupt.atSeconds = kKillAfter;
    interrupt.kind = ProcessStep::SendSignal;
    interrupt.signal = SIGINT;
    options.steps = {KillServer(server, "Recording"), interrupt};
    options.timeoutSeconds = 30;
    std::vector<std::string> arguments;
    if (GetParam().timed)
        arguments = {"-s", "20"};
    arguments.push_back(path);
    const ProcessResult run = RunRecorder(arguments, options);

    ASSERT_GE(run.stepTimes[0], 0) << run.out << run.err;
    EXPECT_LT(run.seconds - run.stepTimes[0], kEndsWithin);
    EXPECT_TRUE(run.exited) << "signal " << run.termSignal;
    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok) << "the file is not readable";
    EXPECT_GE(probe.duration, kKillAfter - 1.0);
    EXPECT_LE(probe.duration, kKillAfter + 0.6);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecorderLosesServer,
                         testing::Values(LostServerCase{"timed_wav", "lost.wav", true},
                                         LostServerCase{"until_return_caf", "lost.caf", false}),
                         [](const testing::TestParamInfo<LostServerCase>& test) { return test.param.name; });

TEST(PlayerLosesServer, EndsSoonWithAnErrorLine)
{
    OwnSoundServer server;
    ASSERT_TRUE(server.started());
    TemporaryDirectory directory;
    const std::string path = directory.file("long.wav");
    WriteWav16(path, 44100, 2, Tone(44100 * 20, 2, 44100, 440, 8000));
    ProcessOptions options;
    options.environment = {server.environment()};
    options.steps = {KillServer(server, "Buffer Byte Size")};
    const ProcessResult run = RunPlayer(path, options, 30);

    ASSERT_GE(run.stepTimes[0], 0) << run.out << run.err;
    EXPECT_LT(run.seconds - run.stepTimes[0], kEndsWithin);
    EXPECT_TRUE(PlayerEndedCleanly(run, path));
    EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << "no error line: " << run.err;
}

enum class Stall { None, FrozenInTheMiddle, FrozenAtTheEnd, SourceSuspended };

struct StallCase {
    const char* name;
    Stall stall;
    const char* seconds;  // -s
};

std::ostream& operator<<(std::ostream& out, const StallCase& c) { return out << c.name; }

// Each format is recorded on a server of its own, all at once.
struct StalledFormat {
    const char* fileName;
    std::vector<std::string> arguments;
    double lengthSlack;  // how far ffprobe's length may pass the sound (whole packets)
};

const StalledFormat kStalledFormats[] = {
    {"stalled.wav", {}, 0.05},          {"aac.m4a", {"-d", "aac"}, 0.05}, {"aac.caf", {"-d", "aac"}, 0.1},
    {"alac.m4a", {"-d", "alac"}, 0.05}, {"stalled.flac", {}, 0.05},       {"stalled.opus", {}, 0.05},
};

class RecorderInputStalls : public testing::TestWithParam<StallCase> {};

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

bool SuspendSink(const OwnSoundServer& server, bool suspend)
{
    ProcessOptions options;
    options.environment = {server.environment()};
    const ProcessResult run =
        RunProcess({FindProgram("pactl"), "suspend-sink", "@DEFAULT_SINK@", suspend ? "1" : "0"}, options);
    return run.exited && run.exitStatus == 0;
}

ProcessStep Freeze(OwnSoundServer& server, double after, double seconds)
{
    ProcessStep action;
    action.afterOutput = "Recording";
    action.atSeconds = after;
    action.kind = ProcessStep::Call;
    action.call = [&server, seconds] {
        EXPECT_TRUE(server.Send(SIGSTOP));
        Pause(seconds);
        EXPECT_TRUE(server.Send(SIGCONT));
    };
    return action;
}

ProcessResult RecordWithStall(const StallCase& c, const StalledFormat& format, const std::string& path)
{
    OwnSoundServer server;
    EXPECT_TRUE(server.started());
    ProcessOptions options;
    options.environment = {server.environment()};
    switch (c.stall) {
    case Stall::None: break;
    case Stall::FrozenInTheMiddle: options.steps = {Freeze(server, 3.0, 5.0)}; break;
    case Stall::FrozenAtTheEnd: options.steps = {Freeze(server, 3.0, 2.0)}; break;
    case Stall::SourceSuspended: {
        ProcessStep suspend;
        suspend.afterOutput = "Recording";
        suspend.atSeconds = 1.0;
        suspend.kind = ProcessStep::Call;
        suspend.call = [&server] {
            EXPECT_TRUE(SuspendSink(server, true));
            Pause(3.0);
            EXPECT_TRUE(SuspendSink(server, false));
        };
        options.steps = {suspend};
        break;
    }
    }
    std::vector<std::string> arguments = format.arguments;
    arguments.insert(arguments.end(), {"-s", c.seconds, path});
    return RunRecorder(arguments, options);
}

// Audio the server never sends leaves the recording short of its time: a
// warning says by how much, the file holds what did arrive, and the
// recording still counts as done. A freeze in the middle is caught up by
// the server, in a burst, and costs nothing in any format; one over the
// end, or a suspended source, loses that time.
TEST_P(RecorderInputStalls, WarnsWithTheTimeMissing)
{
    TemporaryDirectory directory;
    std::vector<ProcessResult> runs(std::size(kStalledFormats));
    RunInParallel(runs.size(), runs.size(), [&](size_t i) {
        runs[i] = RecordWithStall(GetParam(), kStalledFormats[i], directory.file(kStalledFormats[i].fileName));
    });

    const double seconds = std::atof(GetParam().seconds);
    for (size_t i = 0; i < runs.size(); ++i) {
        const StalledFormat& format = kStalledFormats[i];
        const ProcessResult& run = runs[i];
        SCOPED_TRACE(format.fileName);
        EXPECT_TRUE(run.exited) << "signal " << run.termSignal;
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, "Recording...\n* recording done *\n");
        const ProbeResult probe = ProbeFile(directory.file(format.fileName));
        ASSERT_TRUE(probe.ok) << "the file is not readable";
        if (GetParam().stall == Stall::None || GetParam().stall == Stall::FrozenInTheMiddle) {
            EXPECT_EQ(run.err, "");
            EXPECT_GE(probe.duration, seconds - 0.05);
            EXPECT_LE(probe.duration, seconds + format.lengthSlack);
            continue;
        }
        double missing = -1;
        int used = 0;
        ASSERT_EQ(std::sscanf(run.err.c_str(),
                              "Warning: input stalled for %lf s; the recording is that much shorter\n%n", &missing,
                              &used),
                  1)
            << run.err;
        EXPECT_EQ(size_t(used), run.err.size()) << run.err;
        EXPECT_GE(missing, 0.5);
        EXPECT_NEAR(missing, seconds - probe.duration, 0.15) << "the file holds " << probe.duration << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Stalls, RecorderInputStalls,
                         testing::Values(StallCase{"none", Stall::None, "3"},
                                         StallCase{"frozen_in_the_middle", Stall::FrozenInTheMiddle, "10"},
                                         StallCase{"frozen_at_the_end", Stall::FrozenAtTheEnd, "4"},
                                         StallCase{"source_suspended", Stall::SourceSuspended, "5"}),
                         [](const testing::TestParamInfo<StallCase>& test) { return test.param.name; });

// A server that accepts the connection and then answers nothing (frozen):
// each tool gives up with 'nsrv' after one connection timeout, not one per
// request it would have made.
TEST(FrozenServer, EachToolGivesUpAfterOneTimeout)
{
    OwnSoundServer server;
    ASSERT_TRUE(server.started());
    TemporaryDirectory directory;
    const std::string tone = directory.file("tone.wav");
    WriteWav16(tone, 44100, 2, Tone(4410, 2, 44100, 440, 8000));
    ASSERT_TRUE(server.Send(SIGSTOP));
    ProcessOptions options;
    options.environment = {server.environment()};
    const ProcessResult recorder = RunRecorder({"-s", "1", directory.file("frozen.wav")}, options);
    const ProcessResult player = RunPlayer(tone, options);
    server.Send(SIGCONT);

    EXPECT_EQ(recorder.exitStatus, 1);
    EXPECT_EQ(recorder.err, "Error: AudioQueueNewInput failed ('nsrv')\n");
    EXPECT_LT(recorder.seconds, 3.0);
    EXPECT_EQ(player.err, "Error: AudioQueueNew failed ('nsrv')\n");
    EXPECT_LT(player.seconds, 3.0);
}

}  // namespace
