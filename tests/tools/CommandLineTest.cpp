// Both tools' command lines, through the built binaries.

#include <gtest/gtest.h>

#include <regex>

#include "ProcessRunner.h"
#include "TemporaryDirectory.h"
#include "ToolPaths.h"

namespace {

// One row for either tool's table of failing command lines. The arguments leave out the program's
// name, which WithProgram puts in front.
struct CommandLineCase {
    std::vector<std::string> arguments;
    // Compared to the byte together with the usage text that follows, so it carries its own line
    // ends: most messages end in a blank line, but "Missing argument\n" does not. Empty means that
    // the usage text stands alone on standard error.
    std::string messageBeforeUsage;
};

// GoogleTest finds this by the type's namespace and prints the row with it when a case fails.
// Quotes keep empty arguments visible: {"-c", "", "take.caf"} prints as [ '-c' '' 'take.caf' ],
// and no arguments as [ ].
std::ostream& operator<<(std::ostream& out, const CommandLineCase& c)
{
    out << "[";
    for (const auto& argument : c.arguments)
        out << " '" << argument << "'";
    return out << " ]";
}

// The order and the empty strings are kept, since both matter to the tables: {"take.caf", ""}
// becomes three entries, and the empty one counts as a second file.
std::vector<std::string> WithProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// Each tool has a fixture of its own, though the row type is shared, because a table is tied to
// its fixture and the two tools differ in messages and exit status.
class OstrellCommandLineError : public testing::TestWithParam<CommandLineCase> {};

// Every failing command line: its message, the usage text, status 2, and
// nothing created in the working directory.
TEST_P(OstrellCommandLineError, PrintsMessageAndUsageAndCreatesNothing)
{
    // A new directory for each row, so that the check for no entries at the end sees only what
    // this run left. Relative names such as take.caf would be created here.
    TemporaryDirectory directory;
    ProcessOptions options;
    options.workingDirectory = directory.path();
    const ProcessResult run = RunProcess(WithProgram(kOstrell, GetParam().arguments), options);
    // Stops the test here, because the exit status and output say nothing about the command line
    // if the program never ran.
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 2);
    // Equality, not a search: an extra warning, a missing newline or a second message fails the
    // row.
    EXPECT_EQ(run.err, GetParam().messageBeforeUsage + kOstrellUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(directory.entries().empty());
}

// Rows with two mistakes fix which is reported: arguments are read from left to right and the
// first error ends the reading. So {"-x", "a.caf", "b.caf"} names the option, and {"a.caf",
// "b.caf", "-x"} the second file. An option takes the next argument even if it starts with a dash,
// as in {"-s", "-v", "take.caf"}. After "--" everything is a file name, so "-x" and "-y" there are
// two files. A doubled backslash is one character to the tool. Rows are named by position, so one
// added in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, OstrellCommandLineError,
    testing::Values(
        CommandLineCase{{}, ""}, CommandLineCase{{"-v"}, ""}, CommandLineCase{{"-verbose"}, ""},
        CommandLineCase{{"-s", "3", "-d", "aac"}, ""}, CommandLineCase{{"-c", "abc", "take.caf"}, ""},
        CommandLineCase{{"-cx", "abc", "take.caf"}, ""}, CommandLineCase{{"-c", "", "take.caf"}, ""},
        CommandLineCase{{"-s", "abc", "take.caf"}, "Couldn't parse argument 'abc' for option '-s'\n\n"},
        CommandLineCase{{"-s", "-v", "take.caf"}, "Couldn't parse argument '-v' for option '-s'\n\n"},
        CommandLineCase{{"-r", "abc", "take.caf"}, "Couldn't parse argument 'abc' for option '-r'\n\n"},
        CommandLineCase{{"-r", "", "take.caf"}, "Couldn't parse argument '' for option '-r'\n\n"},
        CommandLineCase{{"-rate", "x44100", "take.caf"}, "Couldn't parse argument 'x44100' for option '-rate'\n\n"},
        CommandLineCase{{"-d", "ab", "take.caf"}, "Couldn't parse argument 'ab' for option '-d'\n\n"},
        CommandLineCase{{"-d", "", "take.caf"}, "Couldn't parse argument '' for option '-d'\n\n"},
        CommandLineCase{{"-d", "a", "take.caf"}, "Couldn't parse argument 'a' for option '-d'\n\n"},
        CommandLineCase{{"-d", "\\x4", "take.caf"}, "Couldn't parse argument '\\x4' for option '-d'\n\n"},
        CommandLineCase{{"-d", "\\X41aac", "take.caf"}, "Couldn't parse argument '\\X41aac' for option '-d'\n\n"},
        CommandLineCase{{"-d", "ab\\xg0", "take.caf"}, "Couldn't parse argument 'ab\\xg0' for option '-d'\n\n"},
        CommandLineCase{{"-b", "12", "take.caf"}, "Couldn't parse argument '12' for option '-b'\n\n"},
        CommandLineCase{{"-b", "64", "take.caf"}, "Couldn't parse argument '64' for option '-b'\n\n"},
        CommandLineCase{{"-bits", "double", "take.caf"}, "Couldn't parse argument 'double' for option '-bits'\n\n"},
        CommandLineCase{{"-b", "", "take.caf"}, "Couldn't parse argument '' for option '-b'\n\n"},
        CommandLineCase{{"-b", "-v", "take.caf"}, "Couldn't parse argument '-v' for option '-b'\n\n"},
        CommandLineCase{{"take.caf", "-b"}, "Missing argument for option '-b'\n\n"},
        CommandLineCase{{"take.caf", "other.caf"}, "may only specify one file to record\n\n"},
        CommandLineCase{{"take.caf", "-v", "other.caf"}, "may only specify one file to record\n\n"},
        CommandLineCase{{"take.caf", ""}, "may only specify one file to record\n\n"},
        CommandLineCase{{"-x", "take.caf"}, "unknown option: '-x'\n\n"},
        CommandLineCase{{"-", "take.caf"}, "may only specify one file to record\n\n"},
        CommandLineCase{{"--", "-x", "-y"}, "may only specify one file to record\n\n"}, CommandLineCase{{"--"}, ""},
        CommandLineCase{{"-s", "1", "--"}, ""},
        CommandLineCase{{"-t", "xyz", "take"}, "Couldn't parse argument 'xyz' for option '-t'\n\n"},
        CommandLineCase{{"-t", "", "take"}, "Couldn't parse argument '' for option '-t'\n\n"},
        CommandLineCase{{"take", "-t"}, "Missing argument for option '-t'\n\n"},
        CommandLineCase{{"-x", "--help"}, "unknown option: '-x'\n\n"},
        CommandLineCase{{"--helpme"}, "unknown option: '--helpme'\n\n"},
        CommandLineCase{{"--version=1"}, "unknown option: '--version=1'\n\n"},
        CommandLineCase{{"-h"}, "unknown option: '-h'\n\n"},
        CommandLineCase{{"-V", "take.caf"}, "unknown option: '-V'\n\n"},
        CommandLineCase{{"-x", "a.caf", "b.caf"}, "unknown option: '-x'\n\n"},
        CommandLineCase{{"a.caf", "b.caf", "-x"}, "may only specify one file to record\n\n"},
        CommandLineCase{{"-s", "abc", "-x"}, "Couldn't parse argument 'abc' for option '-s'\n\n"},
        CommandLineCase{{"take.caf", "-c"}, "Missing argument for option '-c'\n\n"},
        CommandLineCase{{"take.caf", "-d"}, "Missing argument for option '-d'\n\n"},
        CommandLineCase{{"take.caf", "-r"}, "Missing argument for option '-r'\n\n"},
        CommandLineCase{{"take.caf", "-s"}, "Missing argument for option '-s'\n\n"},
        CommandLineCase{{"take.caf", "-dformat"}, "Missing argument for option '-dformat'\n\n"},
        CommandLineCase{{"-r", "44100", "-s"}, "Missing argument for option '-s'\n\n"},
        CommandLineCase{{"take.caf", "--device"}, "Missing argument for option '--device'\n\n"},
        // Long options are whole words; other double-dash arguments go by their second letter.
        CommandLineCase{{"--devices", "x", "take.caf"}, "unknown option: '--devices'\n\n"},
        CommandLineCase{{"--list-devices-now"}, "unknown option: '--list-devices-now'\n\n"}));

// Takes the same row type as the other tool's fixture, but its rows expect this tool's wording,
// such as "unknown argument" where the other says "unknown option".
class WrenbyCommandLineError : public testing::TestWithParam<CommandLineCase> {};

// Every failing command line: its message, the usage text, status 1, and
// nothing on standard output (so no file was looked at).
TEST_P(WrenbyCommandLineError, PrintsMessageAndUsage)
{
    // No working directory is set: the names in the rows, such as song.wav, need not exist, as the
    // command line has to fail before they matter.
    const ProcessResult run = RunProcess(WithProgram(kWrenby, GetParam().arguments));
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, GetParam().messageBeforeUsage + kWrenbyUsage);
    EXPECT_EQ(run.out, "");
}

// A single-dash option goes by its second letter, so "-hello" acts as "-h". In {"-v0.5",
// "song.wav"} the option takes song.wav as its value and no file is left, which gives the usage
// text alone. In {"-v", "0.5", "-verbose"} the last argument is a second "-v" without a value.
// {"-v", "--help"} belongs here and not with the requests for information, because "--help" is
// consumed as the value.
INSTANTIATE_TEST_SUITE_P(
    Table, WrenbyCommandLineError,
    testing::Values(CommandLineCase{{}, ""}, CommandLineCase{{"-h"}, ""}, CommandLineCase{{"-hello"}, ""},
                    CommandLineCase{{"song.wav", "-h"}, ""}, CommandLineCase{{"-h", "a.wav", "b.wav"}, ""},
                    CommandLineCase{{"-v", "0.5"}, ""}, CommandLineCase{{"-v0.5", "song.wav"}, ""},
                    CommandLineCase{{"-v", "-h"}, ""}, CommandLineCase{{"-v", "--help"}, ""},
                    CommandLineCase{{"-x", "--help"}, "unknown argument: -x\n\n"},
                    CommandLineCase{{"-", "a.wav"}, "may only specify one file to play\n"},
                    CommandLineCase{{"--", "-x", "-y"}, "may only specify one file to play\n"},
                    CommandLineCase{{"--"}, ""}, CommandLineCase{{"-v", "1", "--"}, ""},
                    CommandLineCase{{"--volume=0.5", "song.wav"}, "unknown argument: --volume=0.5\n\n"},
                    CommandLineCase{{"--vol", "0.5", "song.wav"}, "unknown argument: --vol\n\n"},
                    CommandLineCase{{"--helpme"}, "unknown argument: --helpme\n\n"},
                    CommandLineCase{{"--h"}, "unknown argument: --h\n\n"},
                    CommandLineCase{{"-x", "a.wav", "b.wav"}, "unknown argument: -x\n\n"},
                    CommandLineCase{{"song.wav", "-V", "0.5"}, "unknown argument: -V\n\n"},
                    CommandLineCase{{"song.wav", "-v"}, "Missing argument\n"},
                    CommandLineCase{{"--volume"}, "Missing argument\n"},
                    CommandLineCase{{"song.wav", "--device"}, "Missing argument\n"},
                    CommandLineCase{{"--device-name", "x", "song.wav"}, "unknown argument: --device-name\n\n"},
                    CommandLineCase{{"-v", "0.5", "-verbose"}, "Missing argument\n"},
                    CommandLineCase{{"a.wav", "b.wav"}, "may only specify one file to play\n"},
                    CommandLineCase{{"a.wav", ""}, "may only specify one file to play\n"},
                    CommandLineCase{{"a.wav", "b.wav", "-x"}, "may only specify one file to play\n"},
                    CommandLineCase{{"a.wav", "b.wav", "-v"}, "may only specify one file to play\n"},
                    CommandLineCase{{"a.wav", "-v", "1", "b.wav", "c.wav"}, "may only specify one file to play\n"}));

// A row for either tool, with the exact text expected on standard output.
struct InformationCase {
    // A reference, not a copy: the string it is bound to must outlive the tests, so a temporary
    // must not be given here.
    const std::string& program;
    std::vector<std::string> arguments;
    std::string out;
};

// Prints the program without its directories: "/a/b/tool" gives "tool". Without a slash rfind
// returns npos, and adding 1 wraps to 0, so the whole name is printed.
std::ostream& operator<<(std::ostream& out, const InformationCase& c)
{
    out << c.program.substr(c.program.rfind('/') + 1);
    for (const auto& argument : c.arguments)
        out << " '" << argument << "'";
    return out;
}

// One fixture serves both tools, since they must answer alike; the row says which program to run.
class AsksForInformation : public testing::TestWithParam<InformationCase> {};

// --help and --version answer on standard output with status 0, wherever
// they stand, once what comes before them has been read; nothing else is
// done.
TEST_P(AsksForInformation, AnswersOnStandardOutput)
{
    // Rows such as {"-s", "1", "take.caf", "--help"} are complete recording commands apart from
    // the last argument. If recording began, its file would show up here.
    TemporaryDirectory directory;
    ProcessOptions options;
    options.workingDirectory = directory.path();
    const ProcessResult run = RunProcess(WithProgram(GetParam().program, GetParam().arguments), options);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    // The reverse of the error tables: usage text that was asked for goes to standard output, and
    // standard error stays empty.
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(directory.entries().empty());
}

// Starting from a std::string makes + join the texts, as two character pointers cannot be added.
// The capital letter here and the small one below are part of the expected output.
const std::string kOstrellVersion = std::string("Ostrell ") + AUDIO_TOOLS_VERSION + "\n";
const std::string kWrenbyVersion = std::string("wrenby ") + AUDIO_TOOLS_VERSION + "\n";

// The first request wins: with "--version" before "--help" only the version is printed. In
// {"--help", "-x"} the unknown option is never reached, while the error tables hold the opposite
// order, where it is reported.
INSTANTIATE_TEST_SUITE_P(Table, AsksForInformation,
                         testing::Values(InformationCase{kOstrell, {"--help"}, kOstrellUsage},
                                         InformationCase{kOstrell, {"-s", "1", "take.caf", "--help"}, kOstrellUsage},
                                         InformationCase{kOstrell, {"--help", "-x"}, kOstrellUsage},
                                         InformationCase{kOstrell, {"--version"}, kOstrellVersion},
                                         InformationCase{
                                             kOstrell, {"take.caf", "--version", "--help"}, kOstrellVersion},
                                         InformationCase{kWrenby, {"--help"}, kWrenbyUsage},
                                         InformationCase{kWrenby, {"song.wav", "--help"}, kWrenbyUsage},
                                         InformationCase{kWrenby, {"--help", "-x"}, kWrenbyUsage},
                                         InformationCase{kWrenby, {"-v", "0.5", "--help"}, kWrenbyUsage},
                                         InformationCase{kWrenby, {"--version"}, kWrenbyVersion},
                                         InformationCase{kWrenby, {"song.wav", "--version"}, kWrenbyVersion}));

// The rows above build their expected text from the same macro, so they would pass with a
// malformed value. This checks its form: regex_match must cover the whole string, so "1.2.3"
// passes, while "1.2" and "1.2.3-rc1" fail.
TEST(Version, IsTheProjectsVersion)
{
    EXPECT_TRUE(std::regex_match(std::string(AUDIO_TOOLS_VERSION), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
}

}  // namespace
