// Which runs load FFmpeg's libraries: playing and recording linear PCM in
// the containers we read and write ourselves must load none, since loading
// them costs more time and memory than the whole run otherwise takes;
// encoded formats load the codec library, and only FFmpeg-backed file
// types the container library as well.

#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "ToolPaths.h"

namespace {

struct LoadCase {
    const char* name;
    // ffmpeg arguments that make the file to play (the output path follows);
    // none for a recording.
    std::vector<std::string> makeFile;
    const char* fileName;
    bool record;  // Ostrell records fileName; otherwise wrenby plays it
    std::vector<std::string> options;
    bool loadsCodecs;
    bool loadsContainers;
};

std::ostream& operator<<(std::ostream& out, const LoadCase& c) { return out << c.name; }

const std::vector<std::string> kTone = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=44100:duration=0.3", "-ac", "2"};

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
        if (entry.rfind("loader.", 0) == 0) record += ReadWholeFile(directory.file(entry));
    return record;
}

class CodecLibraryLoading : public testing::TestWithParam<LoadCase> {};

TEST_P(CodecLibraryLoading, OnlyWhenTheFormatNeedsIt)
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
    EXPECT_EQ(record.find("libavcodec.so") != std::string::npos, c.loadsCodecs) << "codec library";
    EXPECT_EQ(record.find("libavformat.so") != std::string::npos, c.loadsContainers) << "container library";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CodecLibraryLoading,
    testing::Values(
        LoadCase{"PlayWave", Tone({"-c:a", "pcm_s16le"}), "tone.wav", false, {}, false, false},
        LoadCase{"PlayAiff", Tone({"-c:a", "pcm_s16be"}), "tone.aiff", false, {}, false, false},
        LoadCase{"PlayNextSun", Tone({"-c:a", "pcm_s16be"}), "tone.au", false, {}, false, false},
        LoadCase{"PlayCaf", Tone({"-c:a", "pcm_s16le"}), "tone.caf", false, {}, false, false},
        LoadCase{"PlayAlacInCaf", Tone({"-c:a", "alac"}), "tone.caf", false, {}, true, false},
        LoadCase{"PlayAacInM4a", Tone({"-c:a", "aac"}), "tone.m4a", false, {}, true, true},
        LoadCase{"PlayMuLawWave", Tone({"-c:a", "pcm_mulaw", "-ar", "8000"}), "tone.wav", false, {}, true, true},
        LoadCase{"RecordCaf", {}, "take.caf", true, {"-s", "0.3"}, false, false},
        LoadCase{"RecordWave", {}, "take.wav", true, {"-s", "0.3"}, false, false},
        LoadCase{"RecordAiffAtAnotherRate", {}, "take.aif", true, {"-s", "0.3", "-r", "22050"}, false, false},
        LoadCase{"RecordAacInCaf", {}, "take.caf", true, {"-s", "0.3", "-d", "aac"}, true, false},
        LoadCase{"RecordAacInM4a", {}, "take.m4a", true, {"-s", "0.3", "-d", "aac"}, true, true}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

}  // namespace
