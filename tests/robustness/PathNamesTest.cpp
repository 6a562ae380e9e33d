// File names that a shell would mangle or a careless program would take for
// options: recorded to and played from exactly as given, and nothing in
// them is ever run.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolRuns.h"
#include "WholeFile.h"

namespace {

struct NameCase {
    const char* name;
    std::string fileName;  // as given to both tools, relative to the directory
    std::string magic;     // the file's first bytes, for the type its extension names
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) { return out << c.name; }

const std::vector<NameCase>& NameCases()
{
    static const std::vector<NameCase> cases = {
        {"spaces", "a name  with spaces .wav", "RIFF"},
        {"quotes", "it's \"quoted\".wav", "RIFF"},
        {"leading_dash", "./-d lpcm -s 99.wav", "RIFF"},
        {"shell_syntax", "$(touch ran) `touch ran`; touch ran | & > ran.caf", "caff"},
        // The type of a name that is not UTF-8 is checked on its own below.
        {"not_utf8", "\xff\xfe\x80 bytes.aif", ""},
        {"near_name_max", std::string(250, 'n') + ".wav", "RIFF"},
        // Its close indexes the fragments in place, under the same name.
        {"m4a_name_max", std::string(251, 'n') + ".m4a", ""},
        {"newline", "two\nlines.au", ".snd"},
    };
    return cases;
}

class UnusualName : public testing::TestWithParam<NameCase> {};

TEST_P(UnusualName, RecordsAndPlaysUnderExactlyThatName)
{
    const NameCase& c = GetParam();
    TemporaryDirectory directory;
    ProcessOptions options;
    options.workingDirectory = directory.path();
    const ProcessResult recorded = RunRecorder({"-s", "1", c.fileName}, options);
    ASSERT_TRUE(recorded.exited && recorded.exitStatus == 0) << recorded.out << recorded.err;
    EXPECT_EQ(recorded.err, "");

    std::string stored = c.fileName;
    if (stored.rfind("./", 0) == 0)
        stored = stored.substr(2);
    EXPECT_EQ(directory.entries(), std::vector<std::string>{stored}) << "something else was made, or run";

    if (!c.magic.empty()) {
        EXPECT_EQ(ReadWholeFile(directory.file(stored)).substr(0, 4), c.magic);
    }
    const ProbeResult probe = ProbeFile(directory.file(stored));
    ASSERT_TRUE(probe.ok) << "ffprobe cannot read it";
    EXPECT_NEAR(probe.duration, 1.0, 0.3);
    const ProcessResult played = RunPlayer(c.fileName, options);
    EXPECT_TRUE(PlayerPlayedWholeFile(played, c.fileName));
}

INSTANTIATE_TEST_SUITE_P(Names, UnusualName, testing::ValuesIn(NameCases()),
                         [](const testing::TestParamInfo<NameCase>& test) { return test.param.name; });

// A name that is not UTF-8 as a whole still gets the type of its extension.
TEST(UnusualNameType, NotUtf8NameGetsTheTypeOfItsExtension)
{
    TemporaryDirectory directory;
    ProcessOptions options;
    options.workingDirectory = directory.path();
    const std::string name = "\xff\xfe\x80 bytes.aif";
    const ProcessResult recorded = RunRecorder({"-s", "0.5", name}, options);
    ASSERT_TRUE(recorded.exited && recorded.exitStatus == 0) << recorded.out << recorded.err;
    EXPECT_EQ(ReadWholeFile(directory.file(name)).substr(0, 4), "FORM");
}

}  // namespace
