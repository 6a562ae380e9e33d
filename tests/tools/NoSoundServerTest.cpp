// The tools where no sound server answers, and wrenby on files it cannot
// play: one error line each, never a hang.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolPaths.h"
#include "WholeFile.h"

namespace {

// One command line; the options go between the program and the output file.
struct AcceptedCase {
    const char* name;
    std::vector<std::string> options;
};

std::ostream& operator<<(std::ostream& out, const AcceptedCase& c) { return out << c.name; }

class OstrellWithoutServer : public testing::TestWithParam<AcceptedCase> {};

// Accepted command lines reach the audio set-up, which finds no server:
// one error line, status 1, and no file left behind.
TEST_P(OstrellWithoutServer, ReportsTheQueueCreation)
{
    TemporaryDirectory directory;
    std::vector<std::string> argv{kOstrell};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    // The file comes before -v, so each case also shows that an option is accepted after the file
    // name. "Timed" runs as: ostrell -s 1 <directory>/take.caf -v.
    argv.push_back(directory.file("take.caf"));
    argv.push_back("-v");
    ProcessOptions options;
    // Bounds the run, so that a tool waiting for a server or for Return fails the test instead of
    // stalling it.
    options.timeoutSeconds = 20;
    const ProcessResult run = RunProcess(argv, options);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    // The whole of standard error is compared, so a second line, or one added by -v, would fail
    // the test.
    EXPECT_EQ(run.err, "Error: AudioQueueNewInput failed ('nsrv')\n");
    EXPECT_TRUE(directory.entries().empty());
}

// Odd values such as "-s -1", "-c 0" or "44100Hz" count as accepted because the error is the
// missing server's; a command line refused earlier would give a different line.
INSTANTIATE_TEST_SUITE_P(
    Table, OstrellWithoutServer,
    testing::Values(AcceptedCase{"Timed", {"-s", "1"}}, AcceptedCase{"UntilReturn", {}},
                    AcceptedCase{"ZeroSeconds", {"-s", "0"}}, AcceptedCase{"NegativeSeconds", {"-s", "-1"}},
                    AcceptedCase{"ZeroChannelsAndRate", {"-c", "0", "-r", "0"}},
                    AcceptedCase{"RateWithTrailingLetters", {"-r", "44100Hz"}},
                    AcceptedCase{"ChannelsWithLeadingBlank", {"-c", " 1"}},
                    AcceptedCase{"ThreeCharacterCode", {"-d", "aac"}}, AcceptedCase{"LongCode", {"-d", "lpcmxyz"}},
                    AcceptedCase{"EscapedZeroCode", {"-d", "\\x00\\x00\\x00\\x00"}},
                    AcceptedCase{"RepeatedOption", {"-d", "ulaw", "-d", "aac", "-s", "5", "-s", "2"}}),
    [](const testing::TestParamInfo<AcceptedCase>& test) { return std::string(test.param.name); });

struct BadFileCase {
    // Both the name of the file and the key that selects how the test makes it, so a new row
    // usually needs a branch in the test too.
    const char* name;
    // The four characters expected between the quotes of the error line.
    std::string status;
};

std::ostream& operator<<(std::ostream& out, const BadFileCase& c) { return out << c.name; }

class WrenbyBadFile : public testing::TestWithParam<BadFileCase> {};

// "Playing file:" then the open's error line; status 1, at once.
TEST_P(WrenbyBadFile, ReportsTheOpen)
{
    TemporaryDirectory directory;
    const std::string name = GetParam().name;
    std::string path = directory.file(name);
    // Nothing is made, so the path does not exist when wrenby opens it.
    if (name == "missing.wav") {
    } else if (name == "empty.wav") {
        WriteWholeFile(path, "");
    } else if (name == "random.bin") {
        std::string bytes;
        // Only the low byte of each sample is kept: 0x1234 adds 0x34.
        for (int16_t sample : Noise(2000, 1, 3, 32767))
            bytes.push_back(char(sample));
        WriteWholeFile(path, bytes);
    } else if (name == "text.mp3") {
        WriteWholeFile(path, "This is not an MP3 file.\nIt is text.\n");
    } else if (name == "truncated.wav") {
        WriteWav16(path, 44100, 2, Noise(100, 2, 5));
        // Thirty bytes are fewer than the 44 of a plain WAVE header, so the cut falls inside the
        // header and no samples are left.
        WriteWholeFile(path, ReadWholeFile(path).substr(0, 30));
    } else if (name == "wavpack.wv") {
        // A real audio file of a type our FFmpeg build leaves out.
        ASSERT_TRUE(RunHelper(
            "ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "wavpack", path}));
    } else if (name == "folder.wav") {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    } else if (name == "fifo.wav") {
        // No one ever writes to this FIFO, and an ordinary blocking open for reading would wait
        // for a writer. It has to be refused as not being a regular file, as the folder is.
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    ProcessOptions options;
    options.timeoutSeconds = 20;
    const ProcessResult run = RunProcess({kWrenby, path}, options);
    ASSERT_TRUE(run.exited);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 1);
    // This line is expected for each case, since it is printed before the open is tried.
    EXPECT_EQ(run.out, "Playing file: " + path + "\n");
    EXPECT_EQ(run.err, "Error: AudioFileOpen failed ('" + GetParam().status + "')\n");
}

INSTANTIATE_TEST_SUITE_P(Table, WrenbyBadFile,
                         testing::Values(BadFileCase{"missing.wav", "nofi"}, BadFileCase{"empty.wav", "dta?"},
                                         BadFileCase{"random.bin", "dta?"}, BadFileCase{"text.mp3", "dta?"},
                                         BadFileCase{"truncated.wav", "dta?"}, BadFileCase{"wavpack.wv", "dta?"},
                                         BadFileCase{"folder.wav", "nreg"}, BadFileCase{"fifo.wav", "nreg"}),
                         [](const testing::TestParamInfo<BadFileCase>& test) {
                             // gtest allows no dot in a test name, so "missing.wav" becomes
                             // "missing". The part before the dot must therefore be unique:
                             // "empty.mp3" would clash with "empty.wav".
                             std::string name = test.param.name;
                             return name.substr(0, name.find('.'));
                         });

TEST(WrenbyPath, EmptyPathCannotBeAUrl)
{
    const ProcessResult run = RunProcess({kWrenby, ""});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "Playing file: \n");
    // The status is shown as a plain number, and the error is about the path, not AudioFileOpen.
    EXPECT_EQ(run.err, "Error: can't parse file path (1)\n");
}

// A good file gets as far as the output queue, which finds no server.
TEST(WrenbyWithoutServer, PrintsTheFormatThenReportsTheQueue)
{
    TemporaryDirectory directory;
    const std::string path = directory.file("tone.wav");
    // One channel at 22050 Hz, which the format line below must repeat, showing that it was read
    // from this file.
    WriteWav16(path, 22050, 1, Tone(2205, 1, 22050, 440, 8000));
    ProcessOptions options;
    options.timeoutSeconds = 20;
    // Here -v takes a value, unlike ostrell's -v above, which stands alone.
    const ProcessResult run = RunProcess({kWrenby, "-v", "0.5", path}, options);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "Playing file: " + path +
                           "\nFile format: AudioStreamBasicDescription:  1 ch,  22050 Hz, 'lpcm' (0x0000000C) 16-bit "
                           "little-endian signed integer\n");
    EXPECT_EQ(run.err, "Error: AudioQueueNew failed ('nsrv')\n");
}

}  // namespace
