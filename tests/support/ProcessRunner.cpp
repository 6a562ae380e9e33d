/*
 * Runs a child process to its end while capturing its output and error text and carrying out timed
 * steps. Everything the child needs is prepared before the fork; the parent then loops over poll,
 * in turn checking the timeout, due steps and the caller's stop signal, and reading both pipes.
 * The loop ends when both pipes are closed, and only then is the child reaped and its status
 * recorded. RunShell is the same run with a command line given to the shell.
 */
#include "ProcessRunner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A steady clock, so that adjusting the system time cannot shift timeouts or steps.
double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Copies the parent's environment without the names to be unset or replaced, then appends the new
// values. Dropping the old entry first keeps a name from appearing twice; a name both unset and
// set ends up set.
std::vector<std::string> BuildEnvironment(const ProcessOptions& options)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool drop = false;
        for (const auto& unset : options.unsetEnvironment)
            drop = drop || unset == name;
        for (const auto& set : options.environment)
            drop = drop || set.first == name;
        if (!drop)
            result.push_back(text);
    }
    for (const auto& set : options.environment)
        result.push_back(set.first + "=" + set.second);
    return result;
}

// The pointers lead into texts, which must outlive them and stay unchanged. execve needs the
// closing null.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// The -1 left behind marks the pipe as closed, makes a second call harmless and makes poll ignore
// the entry.
void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    // Writing to a child that has closed its input would otherwise kill this process; now write
    // fails with EPIPE. The static makes this happen once, for the whole process.
    static const bool ignoredPipeSignal = (std::signal(SIGPIPE, SIG_IGN), true);
    (void)ignoredPipeSignal;

    ProcessResult result;
    int input[2], output[2], error[2];
    // Close-on-exec keeps these ends out of the executed program and out of children started by
    // other threads, where a stray write end would hold back end of file. The copies made by dup2
    // do not inherit the flag.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0)
        return result;

    // Built before the fork, because allocating memory in the child is not async-signal-safe.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = BuildEnvironment(options);
    std::vector<char*> argPointers = Pointers(arguments);
    std::vector<char*> envPointers = Pointers(environment);

    const double start = Now();
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here to the exec.
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(error[1], STDERR_FILENO);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
            _exit(126);
        if (options.addressSpaceLimit != 0) {
            const struct rlimit limit = {options.addressSpaceLimit, options.addressSpaceLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.fileSizeLimit != 0) {
            const struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The child starts with default signal handling and nothing blocked.
        for (int s = 1; s < NSIG; ++s)
            signal(s, SIG_DFL);
        // Has to follow the loop, which would reset it. With the signal ignored, a write past the
        // size limit fails with EFBIG instead of killing the child.
        if (options.ignoreFileSizeSignal)
            signal(SIGXFSZ, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argPointers[0], argPointers.data(), envPointers.data());
        // Reached only if execve failed; the caller sees started true and exit status 127.
        _exit(127);
    }
    // The parent must give up its copies of the child's ends, or its reads would never see end of
    // file.
    close(input[0]);
    close(output[1]);
    close(error[1]);
    int inputWrite = input[1], outputRead = output[0], errorRead = error[0];
    if (child < 0) {
        CloseIfOpen(inputWrite);
        CloseIfOpen(outputRead);
        CloseIfOpen(errorRead);
        return result;
    }
    result.started = true;

    std::vector<ProcessStep> steps = options.steps;
    // In outputSeen and stepTimes, -1 stands for not yet: the text has not appeared, or the step
    // has not run.
    std::vector<double> outputSeen(steps.size(), -1);
    std::vector<bool> done(steps.size(), false);
    result.stepTimes.assign(steps.size(), -1);
    bool inputNeeded = options.keepInputOpen;
    for (const auto& step : steps)
        inputNeeded = inputNeeded || step.kind == ProcessStep::WriteInput || step.kind == ProcessStep::CloseInput;
    // With no use for the input, closing it now gives the child end of file at once instead of a
    // blocked read.
    if (!inputNeeded)
        CloseIfOpen(inputWrite);

    bool killed = false;
    bool signalSent = false;
    while (outputRead >= 0 || errorRead >= 0) {
        const double now = Now();
        double wait = start + options.timeoutSeconds - now;
        // The loop goes on after the kill, so output still in the pipes is collected.
        if (wait <= 0 && !killed) {
            kill(child, SIGKILL);
            killed = true;
            result.timedOut = true;
        }
        for (size_t i = 0; i < steps.size(); ++i) {
            if (done[i])
                continue;
            if (!steps[i].afterOutput.empty() && outputSeen[i] < 0) {
                if (result.out.find(steps[i].afterOutput) == std::string::npos)
                    continue;
                outputSeen[i] = now;
            }
            // A step counts from the start, or from when its text was noticed in standard output.
            // With atSeconds 0.5 and the text seen at 2 s, it is due at 2.5 s.
            const double due = (steps[i].afterOutput.empty() ? start : outputSeen[i]) + steps[i].atSeconds;
            if (due > now) {
                wait = std::min(wait, due - now);
                continue;
            }
            done[i] = true;
            switch (steps[i].kind) {
            case ProcessStep::WriteInput:
                if (inputWrite >= 0 && write(inputWrite, steps[i].text.data(), steps[i].text.size()) < 0 &&
                    errno == EPIPE)
                    CloseIfOpen(inputWrite);
                break;
            case ProcessStep::CloseInput: CloseIfOpen(inputWrite); break;
            case ProcessStep::SendSignal: kill(child, steps[i].signal); break;
            case ProcessStep::Call:
                if (steps[i].call)
                    steps[i].call();
                break;
            }
            result.stepTimes[i] = Now() - start;
        }
        // The flag is forwarded once; until then the wait is capped at 20 ms so that a change is
        // noticed soon.
        if (options.signalWhenSet != nullptr && !signalSent && options.signalWhenSet->load() != 0) {
            kill(child, options.signalWhenSet->load());
            signalSent = true;
        }
        if (options.signalWhenSet != nullptr && !signalSent)
            wait = std::min(wait, 0.02);
        struct pollfd fds[2] = {{outputRead, POLLIN, 0}, {errorRead, POLLIN, 0}};
        // Rounding down could give 0 and a busy loop, so 1 ms is added: 0.0004 s becomes 1 ms and
        // 0.02 s becomes 21.
        const int timeoutMs = killed ? 1000 : int(std::max(0.0, std::min(wait, 0.05)) * 1000) + 1;
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        char chunk[65536];
        for (int i = 0; i < 2; ++i) {
            // A hangup also sets revents, and the read then returns 0, which closes that pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0)
                (i == 0 ? result.out : result.err).append(chunk, size_t(got));
            else if (got == 0 || errno != EINTR)
                CloseIfOpen(i == 0 ? outputRead : errorRead);
        }
    }
    CloseIfOpen(inputWrite);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = Now() - start;
    // exitStatus has meaning only when exited is true; a child ended by a signal sets termSignal
    // instead.
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    return result;
}

ProcessResult RunShell(const std::string& command, double timeoutSeconds)
{
    ProcessOptions options;
    options.timeoutSeconds = timeoutSeconds;
    // The command is a single argument, so the shell does all the splitting and quoting, and the
    // exit status is the shell's.
    return RunProcess({"/bin/sh", "-c", command}, options);
}
