// The sound server goes away while a tool records or plays: the tool ends
// soon after, never waits forever. A server of the test's own is killed,
// frozen, or has its source suspended.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "AudioFixtures.h"
#include "OwnSoundServer.h"
#include "ProcessRunner.h"
#include "ToolRuns.h"

namespace {

const double kKillAfter = 1.6;  // seconds after the tool's start line
const double kEndsWithin = 3.0;

ChildAction KillServer(OwnSoundServer& server, const std::string& afterOutput)
{
    ChildAction action;
    action.afterOutput = afterOutput;
    action.delay = kKillAfter;
    action.run = [&server] { EXPECT_TRUE(server.Kill()); };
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
    ChildOptions options;
    options.environment = {server.environment()};
    options.actions = {KillServer(server, "Recording")};
    options.timeoutSeconds = 30;
    std::vector<std::string> arguments;
    if (GetParam().timed)
        arguments = {"-s", "20"};
    arguments.push_back(path);
    const ChildResult run = RunRecorder(arguments, options);

    ASSERT_GE(run.actionTimes[0], 0) << run.out << run.err;
    EXPECT_FALSE(run.timedOut);
    EXPECT_LT(run.seconds - run.actionTimes[0], kEndsWithin) << run.out << run.err;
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
    ChildOptions options;
    options.environment = {server.environment()};
    ChildAction interrupt;
    interrupt.afterOutput = "Recording";
    interrupt.delay = kKillAfter;
    interrupt.signal = SIGINT;
    options.actions = {KillServer(server, "Recording"), interrupt};
    options.timeoutSeconds = 30;
    std::vector<std::string> arguments;
    if (GetParam().timed)
        arguments = {"-s", "20"};
    arguments.push_back(path);
    const ChildResult run = RunRecorder(arguments, options);

    ASSERT_GE(run.actionTimes[0], 0) << run.out << run.err;
    EXPECT_LT(run.seconds - run.actionTimes[0], kEndsWithin);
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
    ChildOptions options;
    options.environment = {server.environment()};
    options.actions = {KillServer(server, "Buffer Byte Size")};
    const ChildResult run = RunPlayer(path, options, 30);

    ASSERT_GE(run.actionTimes[0], 0) << run.out << run.err;
    EXPECT_LT(run.seconds - run.actionTimes[0], kEndsWithin);
    EXPECT_TRUE(PlayerEndedCleanly(run, path));
    EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << "no error line: " << run.err;
}

enum class Stall { None, FrozenAtTheEnd, SourceSuspended };

struct StallCase {
    const char* name;
    Stall stall;
    const char* seconds;  // -s
};

std::ostream& operator<<(std::ostream& out, const StallCase& c) { return out << c.name; }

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

// Audio the server never sends leaves the recording short of its time: a
// warning says by how much, the file holds what did arrive, and the
// recording still counts as done. A freeze in the middle is caught up by
// the server and costs nothing; one over the end, or a suspended source,
// loses that time.
TEST_P(RecorderInputStalls, WarnsWithTheTimeMissing)
{
    OwnSoundServer server;
    ASSERT_TRUE(server.started());
    TemporaryDirectory directory;
    const std::string path = directory.file("stalled.wav");
    ChildOptions options;
    options.environment = {server.environment()};
    ChildAction stall;
    stall.afterOutput = "Recording";
    switch (GetParam().stall) {
    case Stall::None: break;
    case Stall::FrozenAtTheEnd:
        stall.delay = 3.0;
        stall.run = [&server] {
            EXPECT_TRUE(server.Send(SIGSTOP));
            Pause(2.0);
            EXPECT_TRUE(server.Send(SIGCONT));
        };
        options.actions = {stall};
        break;
    case Stall::SourceSuspended:
        stall.delay = 1.0;
        stall.run = [&server] {
            EXPECT_TRUE(SuspendSink(server, true));
            Pause(3.0);
            EXPECT_TRUE(SuspendSink(server, false));
        };
        options.actions = {stall};
        break;
    }
    const double seconds = std::atof(GetParam().seconds);
    const ChildResult run = RunRecorder({"-s", GetParam().seconds, path}, options);

    EXPECT_TRUE(run.exited) << "signal " << run.termSignal;
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "Recording...\n* recording done *\n");
    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok) << "the file is not readable";
    if (GetParam().stall == Stall::None) {
        EXPECT_EQ(run.err, "");
        EXPECT_NEAR(probe.duration, seconds, 0.05);
        return;
    }
    double missing = -1;
    int used = 0;
    ASSERT_EQ(std::sscanf(run.err.c_str(), "Warning: input stalled for %lf s; the recording is that much shorter\n%n",
                          &missing, &used),
              1)
        << run.err;
    EXPECT_EQ(size_t(used), run.err.size()) << run.err;
    EXPECT_GE(missing, 0.5);
    EXPECT_NEAR(missing, seconds - probe.duration, 0.15) << "the file holds " << probe.duration << " s";
}

INSTANTIATE_TEST_SUITE_P(Stalls, RecorderInputStalls,
                         testing::Values(StallCase{"none", Stall::None, "3"},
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
    ChildOptions options;
    options.environment = {server.environment()};
    const ChildResult recorder = RunRecorder({"-s", "1", directory.file("frozen.wav")}, options);
    const ChildResult player = RunPlayer(tone, options);
    server.Send(SIGCONT);

    EXPECT_EQ(recorder.exitStatus, 1);
    EXPECT_EQ(recorder.err, "Error: AudioQueueNewInput failed ('nsrv')\n");
    EXPECT_LT(recorder.seconds, 3.0);
    EXPECT_EQ(player.err, "Error: AudioQueueNew failed ('nsrv')\n");
    EXPECT_LT(player.seconds, 3.0);
}

}  // namespace
