// What both queues share against the server: its devices, no server at
// all, and a server lost while a queue runs.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioFormat.h"
#include "AudioHardware.h"
#include "AudioQueue.h"
#include "QueueTestSupport.h"
#include "audioformat/Decoder.h"
#include "audioformat/Encoder.h"
#include "audioformat/PcmFormat.h"

namespace {

// Asks for the default input device, then uses the returned ID to ask for its rate. The server
// under test must therefore have an input that runs at 44100 Hz.
TEST(HardwareService, DefaultInputDeviceAndItsRate)
{
    AudioObjectPropertyAddress address{kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal,
                                       kAudioObjectPropertyElementMaster};
    AudioObjectID device = 0;
    UInt32 size = sizeof device;
    ASSERT_EQ(AudioHardwareServiceGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &device), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_NE(device, 0u);
    address.mSelector = kAudioDevicePropertyNominalSampleRate;
    Float64 rate = 0;
    size = sizeof rate;
    ASSERT_EQ(AudioHardwareServiceGetPropertyData(device, &address, 0, nullptr, &size, &rate), 0);
    EXPECT_EQ(rate, 44100.0);
    // The rate is a Float64 of 8 bytes, so a size of 4 has to be refused. The size is both input
    // and output, which is why it is set again before later calls.
    size = 4;
    EXPECT_EQ(AudioHardwareServiceGetPropertyData(device, &address, 0, nullptr, &size, &rate),
              kPlatformBadPropertySize);
    size = sizeof rate;
    // Relies on no device having an ID 1000 above the real one.
    EXPECT_EQ(AudioHardwareServiceGetPropertyData(device + 1000, &address, 0, nullptr, &size, &rate),
              kPlatformNoDevice);
    address.mSelector = MakeFourCC("what");
    EXPECT_EQ(AudioHardwareServiceGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &rate),
              kPlatformUnknownProperty);
}

// ---- without a server, and losing it ---------------------------------------
// These run in a fresh process (a death test re-runs the program), since a
// process keeps one connection, made on first use.

void PointAt(const std::string& server) { setenv("PULSE_SERVER", server.c_str(), 1); }

// Runs in the death test's child and reports through its exit code. Each check owns one bit, so a
// code of 5 would mean that the first and third checks failed, and 0 that all passed.
[[noreturn]] void NoServerScenario()
{
    PointAt("unix:/nonexistent-sound-server/native");
    const auto start = Clock::now();
    AudioStreamBasicDescription pcm = S16(44100, 2);
    AudioQueueRef queue = nullptr;
    int failures = 0;
    if (AudioQueueNewInput(&pcm, RecordBuffer, nullptr, nullptr, nullptr, 0, &queue) != kPlatformNoSoundServer)
        failures |= 1;
    if (AudioQueueNewOutput(&pcm, PlayBuffer, nullptr, CFRunLoopGetCurrent(), kCFRunLoopCommonModes, 0, &queue) !=
        kPlatformNoSoundServer)
        failures |= 2;
    AudioObjectPropertyAddress address{kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectID device;
    UInt32 size = 4;
    if (AudioHardwareServiceGetPropertyData(1, &address, 0, nullptr, &size, &device) != kPlatformNoSoundServer)
        failures |= 4;
    // The limit covers the three calls together, so a long wait in one of them is enough to fail.
    if (Clock::now() - start > std::chrono::seconds(6))
        failures |= 8;
    // Ends the process at once, without running destructors of static objects or exit handlers, so
    // they cannot hang or change the code.
    std::_Exit(failures);
}

TEST(NoServerDeathTest, EveryCallFailsWithNoSoundServerPromptly)
{
    // GoogleTest restores its flags after each test, so each death test sets the style again
    // before EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(NoServerScenario(), testing::ExitedWithCode(0), "");
}

// A socket that takes connections but never answers: the queue gives up
// after its timeout instead of waiting for ever.
[[noreturn]] void MuteServerScenario()
{
    // The process ID keeps runs that happen at the same time from using the same socket.
    const std::string path = "/tmp/aq-mute-" + std::to_string(getpid());
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds leaves the final zero from the initialisation in
    // place.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Binding fails if the path already exists, for instance from an earlier process with the same
    // ID.
    unlink(path.c_str());
    // There is no accept call: the kernel completes a connection once it fits in the backlog, so
    // the client connects and then waits for a reply. Exit code 100 marks a failed setup, apart
    // from the check bits 1 and 2.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0)
        std::_Exit(100);
    PointAt("unix:" + path);
    const auto start = Clock::now();
    AudioStreamBasicDescription pcm = S16(44100, 2);
    AudioQueueRef queue = nullptr;
    const OSStatus status = AudioQueueNewInput(&pcm, RecordBuffer, nullptr, nullptr, nullptr, 0, &queue);
    const auto took = Clock::now() - start;
    unlink(path.c_str());
    int failures = 0;
    if (status != kPlatformNoSoundServer)
        failures |= 1;
    // The lower bound shows that the call really waited for an answer instead of failing at once;
    // the upper bound shows that it gave up.
    if (took < std::chrono::milliseconds(1500) || took > std::chrono::seconds(4))
        failures |= 2;
    std::_Exit(failures);
}

TEST(NoServerDeathTest, SilentServerTimesOutAfterAboutTwoSeconds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MuteServerScenario(), testing::ExitedWithCode(0), "");
}

struct LostRun {
    // Atomic, so the listener may count on one thread while the scenario polls on another.
    std::atomic<int> reports{0};
};

void CountLost(void* user, AudioQueueRef, AudioQueuePropertyID) { static_cast<LostRun*>(user)->reports++; }

const std::string kSoundServerScript = std::string(SOURCE_DIR) + "/scripts/sound-server";

// Named after the test's own process, the parent of the death test's, so
// that the test can stop a server its child left behind.
std::string LostServerDir(pid_t testProcess, bool input)
{
    return "/tmp/aq-lost-" + std::to_string(testProcess) + (input ? "-in" : "-out");
}

// Starts a private server, runs a queue for a moment, stops the server and checks that the queue
// reports its end and can still be stopped and disposed of. The result is a bit mask, as in
// NoServerScenario.
[[noreturn]] void LostServerScenario(bool input)
{
    // The parent here is the test process, so this names the same directory that the test builds
    // from its own getpid for the final stop.
    const std::string dir = LostServerDir(getppid(), input);
    const std::string& script = kSoundServerScript;
    if (RunCommand({script, "start", dir}) != 0)
        std::_Exit(100);
    PointAt("unix:" + dir + "/native");
    int failures = 0;
    AudioStreamBasicDescription pcm = S16(44100, 2);
    AudioQueueRef queue = nullptr;
    Recording recording;
    LostRun lost;
    Playback playback;
    // Thirty seconds of noise outlast the run, at most about 0.6 s and then 5 s of waiting, so
    // playback cannot end for lack of signal.
    playback.signal = MakeNoise(44100 * 30, 2, 1);
    playback.framesPerBuffer = 8192;
    OSStatus status = input ? AudioQueueNewInput(&pcm, RecordBuffer, &recording, nullptr, nullptr, 0, &queue)
                            : AudioQueueNewOutput(&pcm, PlayBuffer, &playback, CFRunLoopGetCurrent(),
                                                  kCFRunLoopCommonModes, 0, &queue);
    if (status != 0) {
        // The exit below does no cleaning up, so the server has to be stopped first.
        RunCommand({script, "stop", dir});
        std::_Exit(101);
    }
    playback.queue = queue;
    AudioQueueAddPropertyListener(queue, kAudioQueueProperty_IsRunning, CountLost, &lost);
    // At 4 bytes a frame, 32768 bytes hold 8192 frames, the same as framesPerBuffer, and three
    // buffers hold about 0.56 s. Recording buffers are queued empty; for playback the callback is
    // called by hand for each.
    for (int i = 0; i < 3; ++i) {
        AudioQueueBufferRef buffer;
        AudioQueueAllocateBuffer(queue, 32768, &buffer);
        if (input)
            AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
        else
            PlayBuffer(&playback, queue, buffer);
    }
    if (AudioQueueStart(queue, nullptr) != 0)
        failures |= 1;
    // The output queue was created on this thread's run loop, which must run for its callbacks to
    // arrive. The input queue was given none, so sleeping is enough.
    auto runFor = [&](double seconds) {
        if (input)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        else
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
    };
    runFor(0.6);
    // Exactly one report is due by now, the one for the queue starting to run.
    if (lost.reports.load() != 1)
        failures |= 2;
    RunCommand({script, "stop", dir});
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Waits in short steps, so the test goes on soon after the second report and takes the full
    // five seconds only if none comes.
    while (lost.reports.load() < 2 && Clock::now() < deadline)
        runFor(0.05);
    if (lost.reports.load() != 2)
        failures |= 4;
    UInt32 running, size = 4;
    // With the server gone, the property call must return the error rather than a value for
    // running.
    if (AudioQueueGetProperty(queue, kAudioQueueProperty_IsRunning, &running, &size) != kPlatformNoSoundServer)
        failures |= 8;
    if (input && recording.callbacks.load() == 0)
        failures |= 16;
    // Stopping and then disposing must still succeed after the loss, so that a caller can clean up
    // as usual.
    if (AudioQueueStop(queue, true) != 0)
        failures |= 32;
    if (AudioQueueDispose(queue, true) != 0)
        failures |= 64;
    std::_Exit(failures);
}

TEST(LostServerDeathTest, InputQueueDeliversWhatItHadAndStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LostServerScenario(true), testing::ExitedWithCode(0), "");
    // Covers a child that ended before its own stop. The result is ignored, since the server has
    // normally been stopped already.
    RunCommand({kSoundServerScript, "stop", LostServerDir(getpid(), true)});
}

TEST(LostServerDeathTest, OutputQueueStopsAndReportsIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LostServerScenario(false), testing::ExitedWithCode(0), "");
    RunCommand({kSoundServerScript, "stop", LostServerDir(getpid(), false)});
}

}  // namespace
