// The tools' status line, seen through a pseudo-terminal made by script(1),
// and its absence when standard error is not a terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolPaths.h"
#include "WholeFile.h"

namespace {

std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs command (a shell command line) with a pseudo-terminal as its
// standard input, output and error; what the terminal received.
ProcessResult RunOnTerminal(const std::string& command)
{
    const std::string script = FindProgram("script");
    EXPECT_NE(script, "") << "script(1) is needed";
    ProcessOptions options;
    options.keepInputOpen = true;
    options.timeoutSeconds = 60;
    return RunProcess({script, "-q", "-e", "-c", command, "/dev/null"}, options);
}

// The terminal's bytes: what came before the first redraw, with line ends
// as the terminal got them; the texts drawn after each "\r", up to the one
// that blanks the line; and what follows that.
struct TerminalOutput {
    std::string before;
    std::vector<std::string> redraws;
    std::string after;
};

bool AllBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

TerminalOutput Split(const std::string& bytes, const std::string& lastLineBefore)
{
    TerminalOutput output;
    const size_t start = bytes.find(lastLineBefore + "\r\n");
    if (start == std::string::npos) {
        output.before = bytes;
        return output;
    }
    const size_t first = start + lastLineBefore.size() + 2;
    output.before = bytes.substr(0, first);
    std::vector<std::string> pieces;
    for (size_t at = first; at < bytes.size() && bytes[at] == '\r';) {
        const size_t next = bytes.find('\r', at + 1);
        pieces.push_back(bytes.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    size_t blank = pieces.size();
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].empty() && AllBlank(pieces[i]))
            blank = i;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i <= blank)
            output.redraws.push_back(pieces[i]);
        else
            output.after += "\r" + pieces[i];
    }
    return output;
}

const std::string kPcmFormatLine =
    "File format: AudioStreamBasicDescription:  2 ch,  44100 Hz, 'lpcm' (0x0000000C) 16-bit little-endian signed "
    "integer";

TEST(TerminalPlayback, ShowsElapsedOfTotalAndClearsIt)
{
    TemporaryDirectory directory;
    const std::string path = directory.file("tone.wav");
    WriteWav16(path, 44100, 2, Tone(44100 * 3, 2, 44100, 440, 8000));
    const ProcessResult run = RunOnTerminal(ShellQuoted(kWrenby) + " " + ShellQuoted(path));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);

    const TerminalOutput output = Split(run.out, "Buffer Byte Size: 65536, Num Packets to Read: 16384");
    EXPECT_EQ(output.before, "Playing file: " + path + "\r\n" + kPcmFormatLine +
                                 "\r\nBuffer Byte Size: 65536, Num Packets to Read: 16384\r\n");
    // About four a second while the file is read, the last one blanks.
    ASSERT_GE(output.redraws.size(), 8u) << run.out;
    const std::regex progress("0:0[0-3] / 0:03");
    for (size_t i = 0; i + 1 < output.redraws.size(); ++i)
        EXPECT_TRUE(std::regex_match(output.redraws[i], progress)) << "'" << output.redraws[i] << "'";
    EXPECT_EQ(output.redraws.front(), "0:00 / 0:03");
    EXPECT_NE(output.redraws[output.redraws.size() - 2], "0:00 / 0:03") << "the time goes on";
    EXPECT_TRUE(AllBlank(output.redraws.back()));
    EXPECT_EQ(output.redraws.back().size(), output.redraws[output.redraws.size() - 2].size());
    EXPECT_EQ(output.after, "\r") << "nothing after the cleared line";
}

struct ErrorOnTerminalCase {
    const char* name;
    std::string command;
    std::string out;
};

std::ostream& operator<<(std::ostream& out, const ErrorOnTerminalCase& c) { return out << c.name; }

class ErrorOnTerminal : public testing::TestWithParam<ErrorOnTerminalCase> {};

// The error line starts on a clear line, and a line in plain words follows
// it: the file and what the status table says of the status.
TEST_P(ErrorOnTerminal, FollowedByTheCauseInPlainWords)
{
    const ProcessResult run = RunOnTerminal(GetParam().command);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorOnTerminal,
    testing::Values(ErrorOnTerminalCase{"PlayingNoSuchFile", ShellQuoted(kWrenby) + " /nonexistent/take.wav",
                                        "Playing file: /nonexistent/take.wav\r\nError: AudioFileOpen failed "
                                        "('nofi')\r\nwrenby: /nonexistent/take.wav: no such file or folder\r\n"},
                    ErrorOnTerminalCase{"RecordingIntoNoSuchFolder", ShellQuoted(kOstrell) + " -s 1 /nonexistent/a.wav",
                                        "Error: AudioFileCreateWithURL failed ('nofi')\r\nOstrell: /nonexistent/a.wav: "
                                        "no such file or folder\r\n"},
                    // A status the table does not know has no plain words.
                    ErrorOnTerminalCase{"EmptyPath", ShellQuoted(kWrenby) + " ''",
                                        "Playing file: \r\nError: can't parse file path (1)\r\n"}),
    [](const testing::TestParamInfo<ErrorOnTerminalCase>& test) { return std::string(test.param.name); });

struct RecordTerminalCase {
    const char* name;
    bool playing;        // noise played into the sink while recording
    const char* levels;  // what each channel's level must read at least once
};

std::ostream& operator<<(std::ostream& out, const RecordTerminalCase& c) { return out << c.name; }

class TerminalRecording : public testing::TestWithParam<RecordTerminalCase> {};

TEST_P(TerminalRecording, ShowsTimeAndPeakLevelPerChannel)
{
    TemporaryDirectory directory;
    const std::string noise = directory.file("noise.wav");
    WriteWav16(noise, kServerRate, kServerChannels, Noise(size_t(kServerRate) * 5, kServerChannels, 3, 8000));
    std::unique_ptr<BackgroundPlayer> player;
    if (GetParam().playing) {
        player = std::make_unique<BackgroundPlayer>(noise);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    const std::string path = directory.file("take.wav");
    const ProcessResult run = RunOnTerminal(ShellQuoted(kOstrell) + " -s 2 " + ShellQuoted(path));
    if (player)
        player->Finish();
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);

    const TerminalOutput output = Split(run.out, "Recording...");
    EXPECT_EQ(output.before, "Recording...\r\n");
    ASSERT_GE(output.redraws.size(), 6u) << run.out;
    const std::regex line("0:0[0-2]  1 \\[[#-]{10}\\] ( -inf|[ -]{1,2}[0-9]+\\.[0-9]|  CLIP)"
                          "  2 \\[[#-]{10}\\] ( -inf|[ -]{1,2}[0-9]+\\.[0-9]|  CLIP) dBFS");
    bool levelSeen = false;
    for (size_t i = 0; i + 1 < output.redraws.size(); ++i) {
        EXPECT_TRUE(std::regex_match(output.redraws[i], line)) << "'" << output.redraws[i] << "'";
        levelSeen = levelSeen || std::regex_search(output.redraws[i], std::regex(GetParam().levels));
    }
    EXPECT_TRUE(levelSeen) << run.out;
    EXPECT_TRUE(AllBlank(output.redraws.back()));
    EXPECT_EQ(output.after, "\r* recording done *\r\n");
}

// Noise of amplitude 8000 peaks at 20 log10(8000/32768) = -12.2 dBFS.
INSTANTIATE_TEST_SUITE_P(
    Table, TerminalRecording,
    testing::Values(RecordTerminalCase{"Noise", true, "1 \\[########--\\] -12\\.[0-9]  2 \\[########--\\] -12\\.[0-9]"},
                    RecordTerminalCase{"Silence", false, "1 \\[----------\\]  -inf  2 \\[----------\\]  -inf dBFS"}),
    [](const testing::TestParamInfo<RecordTerminalCase>& test) { return std::string(test.param.name); });

// Standard output on the terminal, standard error into a file: no line is
// drawn, and both streams are what they are without a terminal.
TEST(TerminalStandardErrorElsewhere, NothingIsDrawn)
{
    TemporaryDirectory directory;
    const std::string tone = directory.file("tone.wav");
    WriteWav16(tone, 44100, 2, Tone(44100, 2, 44100, 440, 8000));
    const std::string take = directory.file("take.caf");
    const std::string errors = directory.file("errors.txt");
    const ProcessResult play =
        RunOnTerminal(ShellQuoted(kWrenby) + " " + ShellQuoted(tone) + " 2>" + ShellQuoted(errors));
    ASSERT_TRUE(play.exited);
    EXPECT_EQ(play.exitStatus, 0);
    EXPECT_EQ(play.out, "Playing file: " + tone + "\r\n" + kPcmFormatLine +
                            "\r\nBuffer Byte Size: 65536, Num Packets to Read: 16384\r\n");
    EXPECT_EQ(ReadWholeFile(errors), "");

    const ProcessResult record =
        RunOnTerminal(ShellQuoted(kOstrell) + " -s 1 " + ShellQuoted(take) + " 2>" + ShellQuoted(errors));
    ASSERT_TRUE(record.exited);
    EXPECT_EQ(record.exitStatus, 0);
    EXPECT_EQ(record.out, "Recording...\r\n* recording done *\r\n");
    EXPECT_EQ(ReadWholeFile(errors), "");
}

}  // namespace
