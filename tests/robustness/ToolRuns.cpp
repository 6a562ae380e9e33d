/*
 * Starts the player and the recorder under common limits and judges the player's output. Both
 * public checks go through CheckPlayer, which looks at how the process ended, then at standard
 * output line by line, then at standard error; they differ only in whether a clean failure passes.
 * A small thread pool lets tests run several such jobs at once.
 */
#include "ToolRuns.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "ProcessRunner.h"
#include "Sanitizer.h"

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Each line keeps its '\n', so a caller can tell a finished line from one cut off: "a\nb"
        // gives "a\n" and "b".
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

bool IsBufferLine(const std::string& line)
{
    int bytes = -1, packets = -1, used = 0;
    // sscanf alone is lax about white space and number forms. %n, which does not count towards the
    // 2, shows that the whole line was used, and rebuilding the line from the numbers rejects
    // variants such as "+5" or "007".
    return std::sscanf(line.c_str(), "Buffer Byte Size: %d, Num Packets to Read: %d\n%n", &bytes, &packets, &used) ==
               2 &&
           size_t(used) == line.size() && bytes >= 0 && packets >= 0 &&
           line == "Buffer Byte Size: " + std::to_string(bytes) + ", Num Packets to Read: " + std::to_string(packets) +
                       "\n";
}

}  // namespace

bool IsOneErrorLine(const std::string& text, const std::string& operation)
{
    // The first '\n' must also be the last character, which rules out a second line.
    if (!StartsWith(text, "Error: " + operation) || text.find('\n') != text.size() - 1 || text.size() < 12 ||
        text.compare(text.size() - 2, 2, ")\n") != 0)
        return false;
    // "Error: <operation> (<status>)": something before the status and in it.
    const size_t open = text.rfind(" (");
    // "Error: " takes 7 characters, so an operation of at least one puts " (" at 8 or later.
    // "Error: x (y)\n" passes with open at 8, while "Error: x ()\n" fails because nothing stands
    // in the brackets.
    return open != std::string::npos && open > 7 && open + 2 < text.size() - 2;
}

namespace {

std::string Describe(const ProcessResult& run)
{
    std::string text = run.timedOut ? "timed out"
                       : run.exited ? "exit " + std::to_string(run.exitStatus)
                                    : "signal " + std::to_string(run.termSignal);
    return text + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

testing::AssertionResult CheckPlayer(const ProcessResult& run, const std::string& path, bool whole)
{
    if (!run.started)
        return testing::AssertionFailure() << "did not start";
    // Status 0 after a whole play, 1 after an error line.
    if (run.timedOut || !run.exited || run.exitStatus != (run.err.empty() ? 0 : 1))
        return testing::AssertionFailure() << Describe(run);
    // The path may itself hold line ends: the first line is taken whole.
    const std::string firstLine = "Playing file: " + path + "\n";
    if (run.out.compare(0, firstLine.size(), firstLine) != 0)
        return testing::AssertionFailure() << "first line wrong; " << Describe(run);
    // Only the rest is split, then the first line is put back, so a path with line ends still
    // counts as one line and the indexes below hold.
    std::vector<std::string> lines = Lines(run.out.substr(firstLine.size()));
    lines.insert(lines.begin(), firstLine);
    // One or two lines are accepted here as the start of a run that failed; a run without an error
    // needs all three, checked next.
    if (lines.size() > 3 ||
        (lines.size() >= 2 &&
         (!StartsWith(lines[1], "File format: AudioStreamBasicDescription: ") || lines[1].back() != '\n')) ||
        (lines.size() == 3 && !IsBufferLine(lines[2])))
        return testing::AssertionFailure() << "standard output is not the player's lines; " << Describe(run);
    if (run.err.empty()) {
        if (lines.size() != 3)
            return testing::AssertionFailure() << "stopped early without an error line; " << Describe(run);
        return testing::AssertionSuccess();
    }
    if (whole)
        return testing::AssertionFailure() << "did not play the whole file; " << Describe(run);
    if (!IsOneErrorLine(run.err))
        return testing::AssertionFailure() << "standard error is not one error line; " << Describe(run);
    return testing::AssertionSuccess();
}

}  // namespace

// AddressSanitizer reserves far more address space than this for its shadow memory, so a limited
// child could not start under it.
unsigned long long ChildAddressSpaceLimit() { return BuiltWithAddressSanitizer() ? 0 : 2ull << 30; }

ProcessResult RunPlayer(const std::string& path, const ProcessOptions& options, double timeoutSeconds)
{
    ProcessOptions limited = options;
    limited.addressSpaceLimit = ChildAddressSpaceLimit();
    // The parameter replaces any timeout set in options; RunRecorder keeps the one its caller set.
    limited.timeoutSeconds = timeoutSeconds;
    limited.keepInputOpen = true;
    return RunProcess({WRENBY_PATH, path}, limited);
}

ProcessResult RunRecorder(const std::vector<std::string>& arguments, ProcessOptions options)
{
    options.addressSpaceLimit = ChildAddressSpaceLimit();
    options.keepInputOpen = true;
    std::vector<std::string> argv{OSTRELL_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProcess(argv, options);
}

testing::AssertionResult PlayerEndedCleanly(const ProcessResult& run, const std::string& path)
{
    return CheckPlayer(run, path, false);
}

testing::AssertionResult PlayerPlayedWholeFile(const ProcessResult& run, const std::string& path)
{
    return CheckPlayer(run, path, true);
}

void RunInParallel(size_t jobs, size_t threads, const std::function<void(size_t)>& job)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t t = 0; t < std::min(jobs, threads); ++t) {
        workers.emplace_back([&] {
            // The atomic increment gives each index to one worker only. With 5 jobs and 2 threads,
            // whichever is free takes the next, and each stops on drawing 5 or more. Jobs overlap,
            // so they must lock what they share.
            for (size_t i = next++; i < jobs; i = next++)
                job(i);
        });
    }
    // The workers use next and job by reference, so all must end before this returns.
    for (std::thread& worker : workers)
        worker.join();
}
