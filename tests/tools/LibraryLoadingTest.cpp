// The tools carry the parts of FFmpeg they use inside themselves: no run,
// whatever the format or file type, loads a shared FFmpeg library, whose
// loading (with the hundred-odd libraries it brings) costs more time and
// memory than a whole short run otherwise takes.

#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolPaths.h"
#include "WholeFile.h"

namespace {

struct LoadCase {
    const char* name;
    // ffmpeg arguments that make the file to play (the output path follows);
    // none for a recording.
    std::vector<std::string> makeFile;
    const char* fileName;
    bool record;  // Ostrell records fileName; otherwise wrenby plays it
    std::vector<std::string> options;
};

std::ostream& operator<<(std::ostream& out, const LoadCase& c) { return out << c.name; }

const std::vector<std::string> kTone = {
    "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=0.3",
    "-ac",      "2"};

std::vector<std::string> Tone(std::vector<std::string> codec)
{
    std::vector<std::string> arguments = kTone;
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    return arguments;
}

// The dynamic loader's own record of every library the run opened.
std::string RunLoaderRecord(const TemporaryDirectory& directory, const std::vector<std::string>& argv,
                            ProcessResult* run)
{
    ProcessOptions options;
    options.environment = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", directory.file("loader")}};
    *run = RunProcess(argv, options);
    std::string record;
    for (const std::string& entry : directory.entries())
        if (entry.rfind("loader.", 0) == 0)
            record += ReadWholeFile(directory.file(entry));
    return record;
}

class FfmpegLibraryLoading : public testing::TestWithParam<LoadCase> {};

TEST_P(FfmpegLibraryLoading, NoRunLoadsASharedFfmpeg)
{
    const LoadCase& c = GetParam();
    TemporaryDirectory directory;
    const std::string path = directory.file(c.fileName);
    if (!c.makeFile.empty()) {
        std::vector<std::string> arguments = c.makeFile;
        arguments.push_back(path);
        ASSERT_TRUE(RunHelper("ffmpeg", arguments)) << "could not make " << c.fileName;
    }
    std::vector<std::string> argv = {c.record ? kOstrell : kWrenby};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(path);

    ProcessResult run;
    const std::string record = RunLoaderRecord(directory, argv, &run);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_NE(record.find("libpulse.so"), std::string::npos) << "no loader record";
    for (const char* library : {"libavutil.so", "libavcodec.so", "libavformat.so", "libswresample.so"})
        EXPECT_EQ(record.find(library), std::string::npos) << library;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FfmpegLibraryLoading,
    testing::Values(LoadCase{"PlayWave", Tone({"-c:a", "pcm_s16le"}), "tone.wav", false, {}},
                    LoadCase{"PlayAiff", Tone({"-c:a", "pcm_s16be"}), "tone.aiff", false, {}},
                    LoadCase{"PlayNextSun", Tone({"-c:a", "pcm_s16be"}), "tone.au", false, {}},
                    LoadCase{"PlayCaf", Tone({"-c:a", "pcm_s16le"}), "tone.caf", false, {}},
                    LoadCase{"PlayAlacInCaf", Tone({"-c:a", "alac"}), "tone.caf", false, {}},
                    LoadCase{"PlayAacInM4a", Tone({"-c:a", "aac"}), "tone.m4a", false, {}},
                    LoadCase{"PlayMuLawWave", Tone({"-c:a", "pcm_mulaw", "-ar", "8000"}), "tone.wav", false, {}},
                    LoadCase{"RecordCaf", {}, "take.caf", true, {"-s", "0.3"}},
                    LoadCase{"RecordWave", {}, "take.wav", true, {"-s", "0.3"}},
                    LoadCase{"RecordAiffAtAnotherRate", {}, "take.aif", true, {"-s", "0.3", "-r", "22050"}},
                    LoadCase{"RecordAacInCaf", {}, "take.caf", true, {"-s", "0.3", "-d", "aac"}},
                    LoadCase{"RecordAacInM4a", {}, "take.m4a", true, {"-s", "0.3", "-d", "aac"}}),
    [](const testing::TestParamInfo<LoadCase>& test) { return std::string(test.param.name); });

}  // namespace
