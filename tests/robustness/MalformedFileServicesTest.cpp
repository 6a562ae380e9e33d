// Every damaged copy of every readable type through the file services, in a
// child process per type, so that a crash, a hang or runaway memory use is
// caught and named instead of ending the test program.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Corpus.h"
#include "ProcessRunner.h"
#include "SharedFixtures.h"
#include "TemporaryDirectory.h"
#include "ToolRuns.h"
#include "WholeFile.h"

namespace {

// Types whose every truncation point is tried; the others take every 16th.
bool TriesEveryTruncation(const std::string& name)
{
    return name == "wav_s16" || name == "caf_aac" || name == "m4a_aac";
}

class MalformedThroughFileServices : public testing::TestWithParam<std::string> {};

TEST_P(MalformedThroughFileServices, FailsWithAStatusOrReadsConsistently)
{
    const std::string fixture = SharedFixture(GetParam());
    ASSERT_NE(fixture, "") << "could not make the " << GetParam() << " fixture";
    ASSERT_EQ(ReadThroughFileServices(fixture), "") << "the undamaged file";

    const std::vector<Variant> variants = Mutations(ReadWholeFile(fixture), TriesEveryTruncation(GetParam()) ? 1 : 16);
    // The damaged copies go to memory-backed storage where there is some.
    const bool shm = access("/dev/shm", W_OK) == 0;
    const std::string damaged =
        std::string(shm ? "/dev/shm" : "/tmp") + "/robustness-" + std::to_string(getpid()) + "-" + GetParam();
    TemporaryDirectory directory;
    const std::string problems = directory.file("problems");
    // The label of the copy being read, where the parent can see it after a crash.
    const size_t labelSize = 256;
    char* progress =
        static_cast<char*>(mmap(nullptr, labelSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(progress, MAP_FAILED);
    progress[0] = 0;

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        alarm(100);
        if (const unsigned long long limit = ChildAddressSpaceLimit()) {
            const struct rlimit rl = {limit, limit};
            setrlimit(RLIMIT_AS, &rl);
        }
        std::ofstream report(problems);
        bool failed = false;
        for (const Variant& variant : variants) {
            std::strncpy(progress, variant.label.c_str(), labelSize - 1);
            WriteWholeFile(damaged, variant.bytes);
            const std::string problem = ReadThroughFileServices(damaged);
            if (!problem.empty()) {
                report << variant.label << ": " << problem << "\n";
                failed = true;
            }
        }
        report.flush();
        _exit(failed ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string last = progress;
    munmap(progress, labelSize);
    unlink(damaged.c_str());
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "ended by signal " << WTERMSIG(status) << (WTERMSIG(status) == SIGALRM ? " (hung)" : "")
                      << " at: " << last;
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << ReadWholeFile(problems) << "(last: " << last << ")";
    }
    std::printf("%zu damaged copies of %s\n", variants.size(), GetParam().c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryType, MalformedThroughFileServices, testing::ValuesIn(FixtureNames()),
                         [](const testing::TestParamInfo<std::string>& test) { return test.param; });

}  // namespace
