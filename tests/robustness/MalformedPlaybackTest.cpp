// wrenby on damaged files and on paths that are no audio files at all: it
// plays what is there or names one error (and ends with status 1), never
// crashes, hangs or runs away with memory.

#include <gtest/gtest.h>

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "Corpus.h"
#include "ProcessRunner.h"
#include "SharedFixtures.h"
#include "ToolRuns.h"

namespace {

const size_t kPlayersAtOnce = 4;

class MalformedPlayback : public testing::TestWithParam<std::string> {};

TEST_P(MalformedPlayback, PlaysWhatIsThereOrNamesOneError)
{
    const std::string fixture = SharedFixture(GetParam());
    ASSERT_NE(fixture, "") << "could not make the " << GetParam() << " fixture";
    EXPECT_TRUE(PlayerPlayedWholeFile(RunPlayer(fixture), fixture)) << "the undamaged file";

    const std::vector<Variant> sample = SampleOf(Mutations(ReadWholeFile(fixture), 1), 12);
    TemporaryDirectory directory;
    std::mutex report;
    RunInParallel(sample.size(), kPlayersAtOnce, [&](size_t i) {
        const std::string path = directory.file("damaged-" + std::to_string(i));
        WriteWholeFile(path, sample[i].bytes);
        const ChildResult run = RunPlayer(path);
        std::lock_guard<std::mutex> hold(report);
        EXPECT_TRUE(PlayerEndedCleanly(run, path)) << sample[i].label;
    });
}

INSTANTIATE_TEST_SUITE_P(EveryType, MalformedPlayback, testing::ValuesIn(FixtureNames()),
                         [](const testing::TestParamInfo<std::string>& test) { return test.param; });

struct CookieAtOdds {
    const char* name;
    const char* fixture;
    uint32_t cookieRate;
    const char* error;
};

std::ostream& operator<<(std::ostream& out, const CookieAtOdds& c) { return out << c.name; }

class CookieAtOddsWithTheFile : public testing::TestWithParam<CookieAtOdds> {};

// An ALAC cookie whose rate is not the file's: refused with one error
// line, quickly and in little memory, rather than every packet converted
// from that rate or the file played at it.
TEST_P(CookieAtOddsWithTheFile, IsRefused)
{
    const CookieAtOdds& row = GetParam();
    const std::string fixture = SharedFixture(row.fixture);
    ASSERT_NE(fixture, "");
    std::string bytes = ReadWholeFile(fixture);
    // The 24-byte ALAC config: frame length, then version 0, 16 bits and the
    // usual rice parameters 40, 10, 14; its rate is its last four bytes.
    const size_t config = bytes.find(std::string("\x00\x10\x28\x0a\x0e", 5));
    ASSERT_NE(config, std::string::npos);
    ASSERT_GE(config, 4u);
    const size_t rate = config - 4 + 20;
    ASSERT_LE(rate + 4, bytes.size());
    for (int i = 0; i < 4; ++i)
        bytes[rate + i] = char(row.cookieRate >> (24 - 8 * i));
    TemporaryDirectory directory;
    const std::string path = directory.file(std::string("odd-cookie.") + (row.fixture[0] == 'c' ? "caf" : "m4a"));
    WriteWholeFile(path, bytes);

    const ChildResult run = RunPlayer(path);
    EXPECT_TRUE(PlayerEndedCleanly(run, path));
    EXPECT_EQ(run.err, row.error);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CookieAtOddsWithTheFile,
    testing::Values(CookieAtOdds{"caf_1hz", "caf_alac", 1, "Error: set cookie on queue ('kuk?')\n"},
                    CookieAtOdds{"caf_100hz", "caf_alac", 100, "Error: set cookie on queue ('kuk?')\n"},
                    CookieAtOdds{"m4a_1hz", "m4a_alac", 1, "Error: AudioFileOpen failed ('bad!')\n"},
                    CookieAtOdds{"m4a_100hz", "m4a_alac", 100, "Error: AudioFileOpen failed ('bad!')\n"}),
    [](const testing::TestParamInfo<CookieAtOdds>& test) { return test.param.name; });

// Paths that are not audio files of any kind: one error line each.
TEST(NotAnAudioFile, EachNamesOneError)
{
    TemporaryDirectory directory;
    const std::string empty = directory.file("empty.wav");
    WriteWholeFile(empty, "");
    std::string noise(65536, '\0');
    uint32_t state = 12345;
    for (char& byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    const std::string random = directory.file("random.caf");
    WriteWholeFile(random, noise);
    const std::string text = directory.file("notes.mp3");
    WriteWholeFile(text, "RIFF? no: just some words about a song\nand a second line\n");
    const std::string folder = directory.file("folder.wav");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string fifo = directory.file("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const std::vector<std::string> paths = {
        empty, random, text, folder, fifo, "/dev/zero", directory.file("missing.wav"), empty + "/below-a-file.wav"};
    std::mutex report;
    RunInParallel(paths.size(), kPlayersAtOnce, [&](size_t i) {
        const ChildResult run = RunPlayer(paths[i]);
        std::lock_guard<std::mutex> hold(report);
        EXPECT_TRUE(PlayerEndedCleanly(run, paths[i])) << paths[i];
        EXPECT_NE(run.err, "") << paths[i] << " played as audio";
    });
}

}  // namespace
