// Which runs load the codec library: playing and recording linear PCM in
// the containers we read and write ourselves must not, since loading it
// costs more time and memory than the whole run otherwise takes; encoded
// formats must still find it.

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
    bool loadsCodecLibrary;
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
bool RunLoaded(const TemporaryDirectory& directory, const std::vector<std::string>& argv, const std::string& library,
               ProcessResult* run)
{
    ProcessOptions options;
    options.environment = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", directory.file("loader")}};
    *run = RunProcess(argv, options);
    bool loaded = false;
    for (const std::string& entry : directory.entries())
        if (entry.rfind("loader.", 0) == 0 && ReadWholeFile(directory.file(entry)).find(library) != std::string::npos)
            loaded = true;
    return loaded;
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
    const bool loaded = RunLoaded(directory, argv, "libavformat.so", &run);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(loaded, c.loadsCodecLibrary);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CodecLibraryLoading,
    testing::Values(
        LoadCase{"PlayWave", Tone({"-c:a", "pcm_s16le"}), "tone.wav", false, {}, false},
        LoadCase{"PlayAiff", Tone({"-c:a", "pcm_s16be"}), "tone.aiff", false, {}, false},
        LoadCase{"PlayNextSun", Tone({"-c:a", "pcm_s16be"}), "tone.au", false, {}, false},
        LoadCase{"PlayCaf", Tone({"-c:a", "pcm_s16le"}), "tone.caf", false, {}, false},
        LoadCase{"PlayAac", Tone({"-c:a", "aac"}), "tone.m4a", false, {}, true},
        LoadCase{"PlayMuLawWave", Tone({"-c:a", "pcm_mulaw", "-ar", "8000"}), "tone.wav", false, {}, true},
        LoadCase{"RecordCaf", {}, "take.caf", true, {"-s", "0.3"}, false},
        LoadCase{"RecordWave", {}, "take.wav", true, {"-s", "0.3"}, false},
        LoadCase{"RecordAiffAtAnotherRate", {}, "take.aif", true, {"-s", "0.3", "-r", "22050"}, false},
        LoadCase{"RecordAac", {}, "take.m4a", true, {"-s", "0.3", "-d", "aac"}, true}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

}  // namespace
