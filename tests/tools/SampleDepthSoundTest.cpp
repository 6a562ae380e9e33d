// Ostrell -b: recordings at 8, 24 and 32 bits and in float, from a sink
// that mixes in float, so that what is recorded keeps more than 16 bits of
// what was played.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolPaths.h"
#include "WholeFile.h"

namespace {

constexpr int kRate = kServerRate;
constexpr int kChannels = 2;
const char* const kFloatSink = "float_sink";

// Two tones, one a channel, at amplitudes whose samples 16 bits cannot hold.
std::vector<float> TwoTones(size_t frames)
{
    std::vector<float> samples(frames * kChannels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        samples[2 * i] = float(0.7 * std::sin(2 * M_PI * 997 * t));
        samples[2 * i + 1] = float(-0.45 * std::sin(2 * M_PI * 1499 * t));
    }
    return samples;
}

// The file decoded by ffmpeg as fractions of full scale: through 32-bit
// integers, which hold every integer depth whole, or as float.
std::vector<double> DecodeToFractions(const std::string& path, bool isFloat)
{
    const std::string raw = path + ".decoded.raw";
    if (!RunHelper("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", path, "-f", isFloat ? "f32le" : "s32le", raw}))
        return {};
    const std::string bytes = ReadWholeFile(raw);
    std::vector<double> fractions(bytes.size() / 4);
    for (size_t i = 0; i < fractions.size(); ++i) {
        uint32_t word;
        std::memcpy(&word, bytes.data() + 4 * i, 4);
        if (isFloat) {
            float value;
            std::memcpy(&value, &word, 4);
            fractions[i] = value;
        } else {
            fractions[i] = double(int32_t(word)) / 2147483648.0;
        }
    }
    return fractions;
}

// Where in played the recording starts: the first frame from which its
// first frames match within tolerance.
long FindStart(const std::vector<float>& played, const std::vector<double>& recorded, double tolerance)
{
    const size_t match = 64 * kChannels;
    if (recorded.size() < match)
        return -1;
    for (size_t at = 0; at + match <= played.size(); at += kChannels) {
        size_t i = 0;
        while (i < match && std::fabs(played[at + i] - recorded[i]) <= tolerance)
            ++i;
        if (i == match)
            return long(at / kChannels);
    }
    return -1;
}

::testing::AssertionResult MatchesAtDepth(const std::vector<float>& played, const std::vector<double>& recorded,
                                          double tolerance)
{
    const long start = FindStart(played, recorded, tolerance);
    if (start < 0)
        return ::testing::AssertionFailure() << "the first frames match nothing played within " << tolerance;
    const size_t offset = size_t(start) * kChannels;
    if (offset + recorded.size() > played.size())
        return ::testing::AssertionFailure() << "runs past what was played";
    for (size_t i = 0; i < recorded.size(); ++i) {
        const double error = std::fabs(played[offset + i] - recorded[i]);
        if (error > tolerance)
            return ::testing::AssertionFailure() << "sample " << i << " of " << recorded.size() << " is off by "
                                                 << error << ", more than " << tolerance;
    }
    return ::testing::AssertionSuccess();
}

struct DepthCase {
    const char* name;
    const char* fileName;
    std::vector<std::string> options;
    const char* codecName;  // as ffprobe names it
    const char* sampleFormat;
    const char* bitsPerRawSample;  // "" where ffprobe states none
    int bits;                      // of the samples; 0 for float
    bool throughAlsa = false;      // ALSA's pulse plugin between the recorder and the server
};

std::ostream& operator<<(std::ostream& out, const DepthCase& c) { return out << c.name; }

class RecordingDepth : public testing::TestWithParam<DepthCase> {};

// Records one second of the tones played into a float sink, then checks
// the file's sample format with ffprobe and its samples against the tones
// at the depth asked: within a step of that depth (rounding by the server
// and by our conversions), never the 16-bit steps of a padded recording.
TEST_P(RecordingDepth, KeepsWhatWasPlayedAtThatDepth)
{
    const DepthCase& c = GetParam();
    TemporaryDirectory directory;
    ProcessResult loaded;
    ASSERT_TRUE(
        RunHelper("pactl",
                  {"load-module", "module-null-sink", std::string("sink_name=") + kFloatSink, "format=float32le",
                   "rate=" + std::to_string(kRate), "channels=" + std::to_string(kChannels), "norewinds=1"},
                  &loaded))
        << loaded.err;
    const std::vector<float> played = TwoTones(size_t(kRate) * 5);
    WriteWavFloat(directory.file("played.wav"), kRate, kChannels, played);

    BackgroundPlayer player(directory.file("played.wav"), kFloatSink);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const std::string path = directory.file(c.fileName);
    std::vector<std::string> argv{kOstrell, "-s", "1", "--device", std::string(kFloatSink) + ".monitor"};
    ProcessOptions options;
    if (c.throughAlsa) {
        const char* server = std::getenv("PULSE_SERVER");
        const std::string configuration = directory.file("asound.conf");
        WriteWholeFile(configuration, std::string("pcm.floats { type pulse server \"") + (server ? server : "") +
                                          "\" device \"" + kFloatSink + ".monitor\" }\n");
        options.environment = AlsaOnlyEnvironment(configuration);
        // A PCM that converts takes any rate: this one is asked the sink's.
        argv.back() = "alsa:floats";
        argv.insert(argv.end(), {"-r", std::to_string(kRate)});
    }
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(path);
    const ProcessResult record = RunProcess(argv, options);
    player.Stop();

    ASSERT_TRUE(record.exited);
    EXPECT_EQ(record.exitStatus, 0);
    EXPECT_EQ(record.out, "Recording...\n* recording done *\n");
    EXPECT_EQ(record.err, "");

    ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok) << path;
    EXPECT_EQ(probe.codecName, c.codecName);
    EXPECT_EQ(probe.all["streams.stream.0.sample_fmt"], c.sampleFormat);
    if (*c.bitsPerRawSample != '\0') {
        EXPECT_EQ(probe.all["streams.stream.0.bits_per_raw_sample"], c.bitsPerRawSample);
    }
    EXPECT_EQ(probe.sampleRate, kRate);
    EXPECT_EQ(probe.channels, kChannels);

    const std::vector<double> recorded = DecodeToFractions(path, c.bits == 0);
    EXPECT_GT(recorded.size(), size_t(kRate) * kChannels * 9 / 10) << "about the second asked for";
    // An integer sample is the one played within two steps; a float one
    // within 2^-20, rounding that passes through ALSA's pulse plugin as
    // much as a few steps of float's 24 bits (seen in the sanitizer build),
    // where 16 bits padded would be 2^-16 off.
    const double tolerance = c.bits == 0 ? std::ldexp(1.0, -20) : 2 * std::ldexp(1.0, 1 - c.bits);
    EXPECT_TRUE(MatchesAtDepth(played, recorded, tolerance));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordingDepth,
    testing::Values(DepthCase{"Wav24", "take.wav", {"-b", "24"}, "pcm_s24le", "s32", "24", 24},
                    DepthCase{"WavFloat", "take.wav", {"-b", "float"}, "pcm_f32le", "flt", "", 0},
                    DepthCase{"Wav32", "take.wav", {"-b", "32"}, "pcm_s32le", "s32", "", 32},
                    DepthCase{"Wav8", "take.wav", {"-b", "8"}, "pcm_u8", "u8", "", 8},
                    DepthCase{"Caf24", "take.caf", {"-b", "24"}, "pcm_s24le", "s32", "24", 24},
                    DepthCase{"CafFloat", "take.caf", {"-b", "float"}, "pcm_f32le", "flt", "", 0},
                    DepthCase{"Caf8", "take.caf", {"-b", "8"}, "pcm_s8", "u8", "", 8},
                    DepthCase{"Aiff24", "take.aiff", {"-b", "24"}, "pcm_s24be", "s32", "24", 24},
                    DepthCase{"Aiff32", "take.aiff", {"-b", "32"}, "pcm_s32be", "s32", "", 32},
                    DepthCase{"AifcFloat", "take.aifc", {"-b", "float"}, "pcm_f32be", "flt", "", 0},
                    DepthCase{"AuFloat", "take.au", {"-b", "float"}, "pcm_f32be", "flt", "", 0},
                    DepthCase{"Flac24", "take.flac", {"-b", "24"}, "flac", "s32", "24", 24},
                    DepthCase{"M4aAlac24", "take.m4a", {"-d", "alac", "-b", "24"}, "alac", "s32p", "24", 24},
                    DepthCase{"CafAlac24", "take.caf", {"-d", "alac", "-b", "24"}, "alac", "s32p", "24", 24},
                    DepthCase{"AlsaWav24", "take.wav", {"-b", "24"}, "pcm_s24le", "s32", "24", 24, true},
                    DepthCase{"AlsaCafFloat", "take.caf", {"-b", "float"}, "pcm_f32le", "flt", "", 0, true},
                    DepthCase{"AlsaFlac24", "take.flac", {"-b", "24"}, "flac", "s32", "24", 24, true}),
    [](const testing::TestParamInfo<DepthCase>& test) { return std::string(test.param.name); });

struct ServerFormatCase {
    const char* name;
    const char* fileName;
    std::vector<std::string> options;
    const char* sampleSpec;  // as the server lists the recording stream's
};

std::ostream& operator<<(std::ostream& out, const ServerFormatCase& c) { return out << c.name; }

class RecordingStream : public testing::TestWithParam<ServerFormatCase> {};

// While recording, the server lists the stream at the depth recorded.
TEST_P(RecordingStream, AsksTheServerForTheDepth)
{
    const ServerFormatCase& c = GetParam();
    TemporaryDirectory directory;
    std::vector<std::string> argv{kOstrell};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(directory.file(c.fileName));
    ProcessResult listed;
    ProcessOptions options;
    ProcessStep list;
    list.kind = ProcessStep::Call;
    list.afterOutput = "Recording, press <return> to stop:\n";
    list.atSeconds = 0.3;
    list.call = [&listed] { RunHelper("pactl", {"list", "source-outputs"}, &listed); };
    ProcessStep stop;
    stop.kind = ProcessStep::WriteInput;
    stop.afterOutput = list.afterOutput;
    stop.atSeconds = 0.6;
    stop.text = "\n";
    options.steps = {list, stop};
    const ProcessResult record = RunProcess(argv, options);
    ASSERT_TRUE(record.exited);
    EXPECT_EQ(record.exitStatus, 0) << record.err;
    EXPECT_NE(listed.out.find(std::string("Sample Specification: ") + c.sampleSpec + " 2ch 44100Hz\n"),
              std::string::npos)
        << listed.out;
}

INSTANTIATE_TEST_SUITE_P(Table, RecordingStream,
                         testing::Values(ServerFormatCase{"Default", "take.wav", {}, "s16le"},
                                         ServerFormatCase{"Wav24", "take.wav", {"-b", "24"}, "s24le"},
                                         ServerFormatCase{"Aiff24", "take.aiff", {"-b", "24"}, "s24be"},
                                         ServerFormatCase{"Wav32", "take.wav", {"-b", "32"}, "s32le"},
                                         ServerFormatCase{"CafFloat", "take.caf", {"-b", "float"}, "float32le"},
                                         ServerFormatCase{"Wav8", "take.wav", {"-b", "8"}, "u8"},
                                         ServerFormatCase{"Flac16", "take.flac", {}, "s16le"},
                                         ServerFormatCase{"Flac24", "take.flac", {"-b", "24"}, "s24le"},
                                         ServerFormatCase{"Alac24", "take.m4a", {"-d", "alac", "-b", "24"}, "s24le"}),
                         [](const testing::TestParamInfo<ServerFormatCase>& test) {
                             return std::string(test.param.name);
                         });

}  // namespace
