// The tools through ALSA, without a sound card: ALSA's pulse plugin,
// pointed at the test's private server by an ALSA configuration of the
// test's own, is a real, paced ALSA device, while the tools' own server
// address points nowhere.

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

// Shared by the tests below; allows 60 seconds in place of the default 30, after which a hanging
// tool is stopped.
ProcessOptions Environment(const std::vector<std::pair<std::string, std::string>>& environment)
{
    ProcessOptions options;
    options.environment = environment;
    options.timeoutSeconds = 60;
    return options;
}

// One way of leading the player to ALSA. The options go between the program and the file name.
struct AlsaRoute {
    const char* name;
    std::vector<std::string> options;
    bool serverReachable;  // the tool's own server address is the private server's
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's name.
std::ostream& operator<<(std::ostream& out, const AlsaRoute& c) { return out << c.name; }

// Covers ALSA as the fallback with no option given, and as an explicit choice with the option's
// value in a separate word and joined by an equals sign.
const AlsaRoute kRoutes[] = {
    {"NoServerFallsBackToAlsaDefault", {}, false},
    {"ChosenWithServerThere", {"--device", "alsa:default"}, true},
    {"ChosenInOneWord", {"--device=alsa:default"}, false},
};

class AlsaPlayback : public testing::TestWithParam<AlsaRoute> {
protected:
    ProcessOptions Options() const
    {
        // With the server reachable only the ALSA configuration is added, so the tool keeps the
        // server address it inherits and could use either path.
        return Environment(GetParam().serverReachable
                               ? std::vector<std::pair<std::string, std::string>>{{"ALSA_CONFIG_PATH", configuration}}
                               : AlsaOnlyEnvironment(configuration));
    }

    // Must stay declared before configuration, whose initializer writes into it; members are
    // initialized in the order of declaration.
    TemporaryDirectory directory;
    std::string configuration = WriteAlsaConfiguration(directory);
};

TEST_P(AlsaPlayback, IsHeardWholeOnTheSinksMonitor)
{
    // Noise, unlike a tone, does not repeat, so a dropped or doubled stretch cannot pass for a
    // match.
    const std::vector<int16_t> noise = Noise(size_t(kServerRate), kServerChannels, 41);
    const std::string path = directory.file("noise.wav");
    WriteWav16(path, kServerRate, kServerChannels, noise);
    std::vector<std::string> argv{kWrenby};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    argv.push_back(path);

    MonitorCapture capture(directory.file("heard.raw"));
    // The capture starts before the player and stops after RunProcess has seen it end, so the
    // whole file can lie inside what was heard, with other sound or silence around it.
    capture.Start();
    const ProcessResult run = RunProcess(argv, Options());
    const std::vector<int16_t> heard = capture.Stop();

    // Checked first, because exitStatus stays -1 when the program was ended by a signal or never
    // started.
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    // A search backwards from position 0 can match only at the very start, so this tests the first
    // line and leaves the rest of the output free.
    EXPECT_EQ(run.out.rfind("Playing file: " + path + "\n", 0), 0u) << run.out;
    EXPECT_TRUE(IsExcerptOf(noise, heard)) << "the sink got the whole file, sample for sample";
}

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Routes, AlsaPlayback, testing::ValuesIn(kRoutes),
                         [](const testing::TestParamInfo<AlsaRoute>& test) { return std::string(test.param.name); });

// The error text is compared whole, including its newline, so a second line of complaint fails the
// case.
struct FailureCase {
    const char* name;
    std::vector<std::string> argv;  // the file name is added last
    std::string err;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

class AlsaDeviceFailure : public testing::TestWithParam<FailureCase> {};

// A PCM that cannot be opened, or that the configuration does not define:
// one error line, status 1, no hang.
TEST_P(AlsaDeviceFailure, NamesTheMissingDevice)
{
    TemporaryDirectory directory;
    const std::string configuration = WriteAlsaConfiguration(directory);
    const std::string tone = directory.file("tone.wav");
    WriteWav16(tone, kServerRate, kServerChannels, Tone(4410, kServerChannels, kServerRate, 440, 8000));
    std::vector<std::string> argv = GetParam().argv;
    // The player is given a file that exists, so the device is the only thing wrong; the recorder
    // is given a path in the fresh directory where nothing exists yet.
    argv.push_back(argv.front() == kWrenby ? tone : directory.file("take.wav"));
    const ProcessResult run = RunProcess(argv, Environment(AlsaOnlyEnvironment(configuration)));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, GetParam().err);
}

// The failing call differs by case. In playback an empty name is refused when the queue is
// created, an unknown or missing PCM only at the start. Recording from the missing card fails at
// creation without -r, but at the start once a rate is given.
INSTANTIATE_TEST_SUITE_P(
    Table, AlsaDeviceFailure,
    testing::Values(
        FailureCase{"PlayToNoCard", {kWrenby, "--device", "alsa:nocard"}, "Error: AudioQueueStart failed ('ndev')\n"},
        FailureCase{
            "PlayToUndefined", {kWrenby, "--device", "alsa:nothing"}, "Error: AudioQueueStart failed ('ndev')\n"},
        FailureCase{"PlayToEmptyName", {kWrenby, "--device=alsa:"}, "Error: AudioQueueNew failed ('ndev')\n"},
        FailureCase{"RecordFromNoCard",
                    {kOstrell, "-s", "1", "--device", "alsa:nocard"},
                    "Error: AudioQueueNewInput failed ('ndev')\n"},
        FailureCase{"RecordFromNoCardAtARate",
                    {kOstrell, "-r", "44100", "-s", "1", "--device", "alsa:nocard"},
                    "Error: AudioQueueStart failed ('ndev')\n"}),
    [](const testing::TestParamInfo<FailureCase>& test) { return std::string(test.param.name); });

// The expected output is the full listing, with tabs between the fields and the word default
// ending one line.
struct ListCase {
    const char* name;
    std::string program;
    bool serverReachable;
    std::string out;
};

std::ostream& operator<<(std::ostream& out, const ListCase& c) { return out << c.name; }

class DeviceList : public testing::TestWithParam<ListCase> {};

// One line per device, the server's first; the default is the one the tool
// uses without --device: the server's, or ALSA's where no server answers.
TEST_P(DeviceList, NamesEveryDeviceAndTheDefault)
{
    TemporaryDirectory directory;
    const std::string configuration = WriteAlsaConfiguration(directory);
    // The listing needs no audio file, and the same environments as in playback decide whether the
    // server answers.
    const ProcessResult run = RunProcess(
        {GetParam().program, "--list-devices"},
        Environment(GetParam().serverReachable
                        ? std::vector<std::pair<std::string, std::string>>{{"ALSA_CONFIG_PATH", configuration}}
                        : AlsaOnlyEnvironment(configuration)));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    // An exact comparison, so the order of the devices and a missing or extra line count too.
    EXPECT_EQ(run.out, GetParam().out);
}

// With the server, the player lists the sink and the recorder that sink's monitor, each marked as
// default. Without it only ALSA's line remains and takes over the mark. ALSA's channels and rate
// are expected as question marks in every case.
INSTANTIATE_TEST_SUITE_P(Table, DeviceList,
                         testing::Values(ListCase{"WrenbyWithServer", kWrenby, true,
                                                  "test_sink\tNull Output\t2 ch\t44100 Hz\tdefault\n"
                                                  "alsa:default\tALSA's default PCM\t? ch\t? Hz\n"},
                                         ListCase{"OstrellWithServer", kOstrell, true,
                                                  "test_sink.monitor\tMonitor of Null Output\t2 ch\t44100 Hz\tdefault\n"
                                                  "alsa:default\tALSA's default PCM\t? ch\t? Hz\n"},
                                         ListCase{"WrenbyWithoutServer", kWrenby, false,
                                                  "alsa:default\tALSA's default PCM\t? ch\t? Hz\tdefault\n"},
                                         ListCase{"OstrellWithoutServer", kOstrell, false,
                                                  "alsa:default\tALSA's default PCM\t? ch\t? Hz\tdefault\n"}),
                         [](const testing::TestParamInfo<ListCase>& test) { return std::string(test.param.name); });

}  // namespace
