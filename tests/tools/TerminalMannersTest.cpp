// The tools on a terminal that a person uses, emulated by tmux: keys typed
// while a status line is drawn are not echoed, every way out leaves no
// status line on the screen, and the terminal's settings (stty -a) are
// the same afterwards as before.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "AudioFixtures.h"
#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "TmuxTerminal.h"
#include "ToolPaths.h"
#include "WholeFile.h"

namespace {

// Runs the tool ($@) as a person's shell would, in the foreground of the
// terminal, and keeps going after a Ctrl-C to report how the tool ended.
// The tool's pid goes to pid; its standard output to $OUT when set. The
// runner then waits, so that the screen stays for the test to read.
const char* const kRunner = R"(trap true INT
exec 4>&2 2>/dev/null  # not bash's own word on how the tool ended
stty -a >before
if [ -n "$OUT" ]; then exec 3>"$OUT"; else exec 3>&1; fi
( echo $BASHPID >pid; exec "$@" >&3 2>&4 3>&- 4>&- )
status=$?
stty -a >after
echo "status $status"
exec sleep 600
)";

struct TerminalRun {
    explicit TerminalRun(const TemporaryDirectory& where)
        : terminal(where.path()),
          directory(where)
    {
    }

    bool Start(const std::vector<std::string>& tool, const std::string& outputPath = "")
    {
        WriteWholeFile(directory.file("runner"), kRunner);
        std::vector<std::string> command{"env",   "-C", directory.path(), "OUT=" + outputPath, FindProgram("bash"),
                                         "runner"};
        command.insert(command.end(), tool.begin(), tool.end());
        return terminal.Start(command);
    }

    bool WaitFor(const std::string& text) const
    {
        return terminal.WaitForScreen(
            [&](const std::string& screen) { return screen.find(text) != std::string::npos; });
    }

    bool WaitUntilGone(const std::string& text) const
    {
        return terminal.WaitForScreen(
            [&](const std::string& screen) { return screen.find(text) == std::string::npos; });
    }

    void Signal(int signal) const
    {
        const pid_t pid = pid_t(std::stol("0" + ReadWholeFile(directory.file("pid"))));
        ASSERT_GT(pid, 0);
        kill(pid, signal);
    }

    // Waits for the runner's status line; the whole screen then.
    std::string FinalScreen() const
    {
        EXPECT_TRUE(WaitFor("status ")) << terminal.Screen();
        return terminal.Screen();
    }

    void ExpectSettingsRestored() const
    {
        const std::string before = ReadWholeFile(directory.file("before"));
        EXPECT_NE(before.find(" echo "), std::string::npos) << before;
        EXPECT_EQ(ReadWholeFile(directory.file("after")), before);
    }

    TmuxTerminal terminal;
    const TemporaryDirectory& directory;
};

enum class Tool { Recorder, Player };

struct WayOutCase {
    const char* name;
    Tool tool;
    const char* typed;   // while the line is drawn
    const char* ending;  // keys by tmux's names; empty: the signal ends it
    int signal;
    const char* status;
};

std::ostream& operator<<(std::ostream& out, const WayOutCase& c) { return out << c.name; }

class TerminalWayOut : public testing::TestWithParam<WayOutCase> {};

TEST_P(TerminalWayOut, LeavesNoStatusLineAndTheSettingsAsTheyWere)
{
    const WayOutCase& c = GetParam();
    TemporaryDirectory directory;
    const std::string tone = directory.file("tone.wav");
    WriteWav16(tone, 44100, 2, Tone(44100 * 30, 2, 44100, 440, 8000));
    const bool recording = c.tool == Tool::Recorder;
    TerminalRun run(directory);
    ASSERT_TRUE(run.Start(recording ? std::vector<std::string>{kOstrell, "take.wav"}
                                    : std::vector<std::string>{kWrenby, tone}));
    ASSERT_TRUE(run.WaitFor(recording ? " dBFS" : " / 0:30")) << run.terminal.Screen();

    // Typed while the line is drawn: not echoed, so not left on the screen.
    if (*c.typed != '\0') {
        ASSERT_TRUE(run.terminal.SendKeys(c.typed));
    }
    if (c.signal != 0) {
        run.Signal(c.signal);
    } else {
        ASSERT_TRUE(run.terminal.SendKeys(c.ending));
    }

    const std::string expected =
        recording ? "Recording, press <return> to stop:\n* recording done *\n"
                  : "Playing file: " + tone +
                        "\nFile format: AudioStreamBasicDescription:  2 ch,  44100 Hz, 'lpcm' (0x0000000C) 16-bit "
                        "little-endian signed integer\nBuffer Byte Size: 65536, Num Packets to Read: 16384\n";
    EXPECT_EQ(run.FinalScreen(), expected + "status " + c.status + "\n");
    run.ExpectSettingsRestored();
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalWayOut,
                         testing::Values(WayOutCase{"RecorderReturn", Tool::Recorder, "xyz", "Enter", 0, "0"},
                                         // Ctrl-D on an empty line is the end of the input.
                                         WayOutCase{"RecorderCtrlD", Tool::Recorder, "", "C-d", 0, "0"},
                                         WayOutCase{"RecorderCtrlC", Tool::Recorder, "xyz", "C-c", 0, "0"},
                                         WayOutCase{"RecorderTerm", Tool::Recorder, "xyz", "", SIGTERM, "0"},
                                         WayOutCase{"RecorderHangUp", Tool::Recorder, "xyz", "", SIGHUP, "0"},
                                         WayOutCase{"PlayerCtrlC", Tool::Player, "xyz", "C-c", 0, "130"},
                                         WayOutCase{"PlayerTerm", Tool::Player, "xyz", "", SIGTERM, "143"},
                                         WayOutCase{"PlayerHangUp", Tool::Player, "xyz", "", SIGHUP, "129"}),
                         [](const testing::TestParamInfo<WayOutCase>& test) { return std::string(test.param.name); });

// A second Ctrl-C ends the recorder at once when the first one's stop is
// held up (here its last line waits for room in a full pipe), and still
// leaves the terminal clean.
TEST(TerminalWayOut, SecondCtrlCWhileTheStopIsHeldUp)
{
    TemporaryDirectory directory;
    const std::string fifo = directory.file("out");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    TerminalRun run(directory);
    ASSERT_TRUE(run.Start({kOstrell, "take.wav"}, fifo));
    ASSERT_TRUE(run.WaitFor(" dBFS")) << run.terminal.Screen();

    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const char filler = '.';
    while (write(writer, &filler, 1) == 1) {
    }
    EXPECT_EQ(errno, EAGAIN);

    ASSERT_TRUE(run.terminal.SendKeys("C-c"));
    ASSERT_TRUE(run.WaitUntilGone(" dBFS")) << run.terminal.Screen();
    ASSERT_TRUE(run.terminal.SendKeys("C-c"));
    EXPECT_EQ(run.FinalScreen(), "status 130\n");
    run.ExpectSettingsRestored();
    close(writer);
    close(reader);
}

// nohup on a terminal gives the recorder an input that cannot be read, and
// ignores SIGHUP for it: the recording runs until SIGTERM.
TEST(TerminalNohup, RecordsUntilASignal)
{
    TemporaryDirectory directory;
    TerminalRun run(directory);
    ASSERT_TRUE(run.Start({"nohup", kOstrell, "take.flac"}));
    const std::string log = directory.file("nohup.out");
    const std::string prompt = "Recording, press <return> to stop:\n";
    ASSERT_TRUE(run.terminal.WaitForScreen([&](const std::string&) { return ReadWholeFile(log) == prompt; }))
        << run.terminal.Screen() << ReadWholeFile(log);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run.Signal(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.FinalScreen(), "nohup: ignoring input and appending output to 'nohup.out'\nstatus 0\n");
    EXPECT_EQ(ReadWholeFile(log), prompt + "* recording done *\n");
    const ProbeResult probe = ProbeFile(directory.file("take.flac"));
    ASSERT_TRUE(probe.ok);
    EXPECT_NEAR(probe.duration, 1.5, 0.55);
}

// Started with & from an interactive shell, the recorder leaves the
// terminal to the shell: it reads nothing typed there (which would stop the
// job, "Stopped (tty input)"), draws no line over the shell's, and records
// until a signal.
TEST(TerminalBackgroundJob, LeavesTheTerminalToTheShell)
{
    TemporaryDirectory directory;
    TmuxTerminal terminal(directory.path());
    ASSERT_TRUE(terminal.Start({"env", "-C", directory.path(), "PS1=shell> ", FindProgram("bash"), "--norc", "-i"}));
    const auto shows = [&](const std::string& text) {
        return terminal.WaitForScreen(
            [&](const std::string& screen) { return screen.find(text) != std::string::npos; });
    };
    ASSERT_TRUE(shows("shell>"));
    ASSERT_TRUE(terminal.SendKeys(kOstrell + " take.flac & echo $! >pid"));
    ASSERT_TRUE(terminal.SendKeys("Enter"));
    ASSERT_TRUE(shows("Recording, press <return> to stop:")) << terminal.Screen();
    ASSERT_TRUE(terminal.SendKeys("echo typed-$((6*7))"));
    ASSERT_TRUE(terminal.SendKeys("Enter"));
    ASSERT_TRUE(shows("typed-42")) << terminal.Screen();
    ASSERT_TRUE(terminal.SendKeys("kill %1; wait %1; echo status-$?"));
    ASSERT_TRUE(terminal.SendKeys("Enter"));
    ASSERT_TRUE(shows("\nstatus-")) << terminal.Screen();

    const std::string screen = terminal.Screen();
    EXPECT_NE(screen.find("* recording done *"), std::string::npos) << screen;
    EXPECT_NE(screen.find("status-0"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Stopped"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("dBFS"), std::string::npos) << screen;
    const ProbeResult probe = ProbeFile(directory.file("take.flac"));
    EXPECT_TRUE(probe.ok);
}

}  // namespace
