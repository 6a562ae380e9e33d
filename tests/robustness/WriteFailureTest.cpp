// A recording whose file cannot grow (the file size limit stands in for a
// full disk): one error line, exit status 1, and what was written before
// the failure stays readable.

#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "ToolRuns.h"

namespace {

struct LimitedType {
    const char* name;
    const char* fileName;
    const char* dataFormat;
    unsigned long long sizeLimit;  // bytes; a few buffers' worth
    bool readableAfter;            // uncompressed types keep what was written
};

std::ostream& operator<<(std::ostream& out, const LimitedType& t) { return out << t.name; }

class FullDisk : public testing::TestWithParam<LimitedType> {};

TEST_P(FullDisk, ReportsTheFailedWriteAndKeepsWhatWasWritten)
{
    const LimitedType& type = GetParam();
    TemporaryDirectory directory;
    WriteWav16(directory.file("noise.wav"), kServerRate, kServerChannels,
               Noise(size_t(kServerRate) * 5, kServerChannels, 5));
    BackgroundPlayer noise(directory.file("noise.wav"));

    const std::string path = directory.file(type.fileName);
    ChildOptions options;
    options.fileSizeLimit = type.sizeLimit;
    options.ignoreFileSizeSignal = true;
    options.environment = {{"PULSE_CLIENTCONFIG", ClientConfigWithoutSharedMemory(directory.path())}};
    options.timeoutSeconds = 20;
    const ChildResult run = RunRecorder({"-d", type.dataFormat, "-s", "4", path}, options);
    noise.Finish();

    EXPECT_TRUE(run.exited) << "signal " << run.termSignal;
    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_TRUE(IsOneErrorLine(run.err, "AudioFileWritePackets failed (")) << run.err;
    const std::string bytes = ReadWholeFile(path);
    EXPECT_LE(bytes.size(), type.sizeLimit);
    if (type.readableAfter) {
        const ProbeResult probe = ProbeFile(path);
        ASSERT_TRUE(probe.ok) << "ffprobe cannot read what was written";
        EXPECT_GE(probe.duration, 0.5);
        EXPECT_TRUE(PlayerPlayedWholeFile(RunPlayer(path), path));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, FullDisk,
    testing::Values(LimitedType{"wav", "full.wav", "lpcm", 250000, true},
                    LimitedType{"caf", "full.caf", "lpcm", 250000, true},
                    LimitedType{"aif", "full.aif", "lpcm", 250000, true},
                    LimitedType{"au", "full.au", "lpcm", 250000, true},
                    LimitedType{"flac", "full.flac", "flac", 150000, false},
                    LimitedType{"m4a", "full.m4a", "aac ", 20000, false}),
    [](const testing::TestParamInfo<LimitedType>& info) { return info.param.name; });

}  // namespace
