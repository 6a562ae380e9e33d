// The sound server goes away while a tool records or plays: the tool ends
// soon after, never waits forever. A server of the test's own is killed.

#include <gtest/gtest.h>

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
                         [](const testing::TestParamInfo<LostServerCase>& info) { return info.param.name; });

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
