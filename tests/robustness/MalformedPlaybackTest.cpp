// wrenby on damaged files and on paths that are no audio files at all: it
// plays what is there or names one error (and ends with status 1), never
// crashes, hangs or runs away with memory.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "Corpus.h"
#include "ProcessRunner.h"
#include "SharedFixtures.h"
#include "TemporaryDirectory.h"
#include "ToolRuns.h"
#include "WholeFile.h"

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
        const ProcessResult run = RunPlayer(path);
        std::lock_guard<std::mutex> hold(report);
        EXPECT_TRUE(PlayerEndedCleanly(run, path)) << sample[i].label;
    });
}

INSTANTIATE_TEST_SUITE_P(EveryType, MalformedPlayback, testing::ValuesIn(FixtureNames()),
                         [](const testing::TestParamInfo<std::string>& test) { return test.param; });

void PutBigEndian(std::string& bytes, size_t offset, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + size_t(i)] = char(value >> (8 * (width - 1 - i)));
}

// What a row changes in its fixture: the rate in an ALAC cookie, or a field
// of a CAF file's format, which its cookie then contradicts.
enum class Field { AlacCookieRate, CafRate, CafChannels, CafFramesPerPacket };

struct CookieAtOdds {
    const char* name;
    const char* fixture;
    Field field;
    double value;
    const char* error;  // "" when the file plays
};

std::ostream& operator<<(std::ostream& out, const CookieAtOdds& c) { return out << c.name; }

void Patch(std::string& bytes, Field field, double value)
{
    if (field == Field::AlacCookieRate) {
        // The 24-byte ALAC config: frame length, then version 0, 16 bits and the
        // usual rice parameters 40, 10, 14; its rate is its last four bytes.
        const size_t config = bytes.find(std::string("\x00\x10\x28\x0a\x0e", 5));
        ASSERT_NE(config, std::string::npos);
        ASSERT_GE(config, 4u);
        const size_t rate = config - 4 + 20;
        ASSERT_LE(rate + 4, bytes.size());
        PutBigEndian(bytes, rate, uint64_t(value), 4);
        return;
    }
    // The 'desc' chunk comes first, after the 8-byte file header: rate
    // (a big-endian double), format, flags, bytes and frames per packet,
    // channels.
    ASSERT_EQ(bytes.compare(8, 4, "desc"), 0);
    const size_t desc = 20;
    uint64_t rateBits = 0;
    std::memcpy(&rateBits, &value, sizeof rateBits);
    switch (field) {
    case Field::CafRate: PutBigEndian(bytes, desc, rateBits, 8); break;
    case Field::CafFramesPerPacket: PutBigEndian(bytes, desc + 20, uint64_t(value), 4); break;
    case Field::CafChannels: PutBigEndian(bytes, desc + 24, uint64_t(value), 4); break;
    default: break;
    }
}

class CookieAtOddsWithTheFile : public testing::TestWithParam<CookieAtOdds> {};

// A cookie that states another stream than its file: refused with one error
// line, quickly and in little memory, rather than every packet converted
// from that rate or the file played at it. Where SBR explains the
// difference (twice the rate, twice the frames per packet), the file plays.
TEST_P(CookieAtOddsWithTheFile, IsRefusedUnlessTheCodecExplainsIt)
{
    const CookieAtOdds& row = GetParam();
    const std::string fixture = SharedFixture(row.fixture);
    ASSERT_NE(fixture, "");
    std::string bytes = ReadWholeFile(fixture);
    Patch(bytes, row.field, row.value);
    if (HasFatalFailure())
        return;
    TemporaryDirectory directory;
    const std::string path = directory.file(std::string("odd-cookie.") + (row.fixture[0] == 'c' ? "caf" : "m4a"));
    WriteWholeFile(path, bytes);

    const ProcessResult run = RunPlayer(path);
    if (*row.error == 0) {
        EXPECT_TRUE(PlayerPlayedWholeFile(run, path));
        return;
    }
    EXPECT_TRUE(PlayerEndedCleanly(run, path));
    EXPECT_EQ(run.err, row.error);
}

const char* const kCookieRefused = "Error: set cookie on queue ('kuk?')\n";

INSTANTIATE_TEST_SUITE_P(
    Files, CookieAtOddsWithTheFile,
    testing::Values(
        CookieAtOdds{"caf_alac_1hz", "caf_alac", Field::AlacCookieRate, 1, kCookieRefused},
        CookieAtOdds{"caf_alac_100hz", "caf_alac", Field::AlacCookieRate, 100, kCookieRefused},
        CookieAtOdds{"m4a_alac_1hz", "m4a_alac", Field::AlacCookieRate, 1, "Error: AudioFileOpen failed ('bad!')\n"},
        CookieAtOdds{"m4a_alac_100hz", "m4a_alac", Field::AlacCookieRate, 100,
                     "Error: AudioFileOpen failed ('bad!')\n"},
        CookieAtOdds{"caf_aac_1hz", "caf_aac", Field::CafRate, 1, kCookieRefused},
        CookieAtOdds{"caf_aac_2hz", "caf_aac", Field::CafRate, 2, kCookieRefused},
        CookieAtOdds{"caf_aac_half_rate", "caf_aac", Field::CafRate, 22050, kCookieRefused},
        CookieAtOdds{"caf_aac_twice_the_rate", "caf_aac", Field::CafRate, 88200, ""},
        CookieAtOdds{"caf_aac_mono", "caf_aac", Field::CafChannels, 1, kCookieRefused},
        CookieAtOdds{"caf_aac_3ch", "caf_aac", Field::CafChannels, 3, kCookieRefused},
        CookieAtOdds{"caf_aac_6ch", "caf_aac", Field::CafChannels, 6, kCookieRefused},
        CookieAtOdds{"caf_aac_8ch", "caf_aac", Field::CafChannels, 8, kCookieRefused},
        CookieAtOdds{"caf_aac_1_frame", "caf_aac", Field::CafFramesPerPacket, 1, kCookieRefused},
        CookieAtOdds{"caf_aac_4g_frames", "caf_aac", Field::CafFramesPerPacket, 4294967295.0, kCookieRefused},
        CookieAtOdds{"caf_aac_twice_the_frames", "caf_aac", Field::CafFramesPerPacket, 2048, ""}),
    [](const testing::TestParamInfo<CookieAtOdds>& test) { return test.param.name; });

// A header that places every sample beyond reach: the file is damaged,
// not empty.
struct UnreachableAudio {
    const char* name;
    const char* fixture;
    const char* tag;  // the field lies this many bytes after the tag
    size_t offset;
    uint32_t value;
};

std::ostream& operator<<(std::ostream& out, const UnreachableAudio& u) { return out << u.name; }

class AudioOutOfReach : public testing::TestWithParam<UnreachableAudio> {};

TEST_P(AudioOutOfReach, IsDamage)
{
    const UnreachableAudio& row = GetParam();
    const std::string fixture = SharedFixture(row.fixture);
    ASSERT_NE(fixture, "");
    std::string bytes = ReadWholeFile(fixture);
    const size_t tag = bytes.find(row.tag);
    ASSERT_NE(tag, std::string::npos);
    ASSERT_LE(tag + row.offset + 4, bytes.size());
    PutBigEndian(bytes, tag + row.offset, row.value, 4);
    TemporaryDirectory directory;
    const std::string path = directory.file(std::string("unreachable.") + (row.fixture[0] == 'm' ? "m4a" : "aiff"));
    WriteWholeFile(path, bytes);

    const ProcessResult run = RunPlayer(path);
    EXPECT_TRUE(PlayerEndedCleanly(run, path));
    EXPECT_EQ(run.err, "Error: AudioFileOpen failed ('bad!')\n");
}

INSTANTIATE_TEST_SUITE_P(Files, AudioOutOfReach,
                         testing::Values(UnreachableAudio{"m4a_every_sample_2gb", "m4a_aac", "stsz", 8, 0x7fffffff},
                                         UnreachableAudio{"aiff_comm_size_2gb", "aiff", "COMM", 4, 0x7fffffff},
                                         UnreachableAudio{"aiff_ssnd_offset_2gb", "aiff", "SSND", 8, 0x7ffffff0}),
                         [](const testing::TestParamInfo<UnreachableAudio>& test) { return test.param.name; });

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
        const ProcessResult run = RunPlayer(paths[i]);
        std::lock_guard<std::mutex> hold(report);
        EXPECT_TRUE(PlayerEndedCleanly(run, paths[i])) << paths[i];
        EXPECT_NE(run.err, "") << paths[i] << " played as audio";
    });
}

}  // namespace
