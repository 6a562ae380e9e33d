#include "ChildProcess.h"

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

double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

bool BuiltWithAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

unsigned long long ChildAddressSpaceLimit() { return BuiltWithAddressSanitizer() ? 0 : 2ull << 30; }

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options)
{
    static const bool ignoredPipeSignal = (std::signal(SIGPIPE, SIG_IGN), true);
    (void)ignoredPipeSignal;

    ChildResult result;
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& set : options.environment)
            replaced = replaced || set.first == name;
        if (!replaced)
            environment.push_back(text);
    }
    for (const auto& set : options.environment)
        environment.push_back(set.first + "=" + set.second);
    std::vector<std::string> arguments = argv;
    std::vector<char*> argPointers, envPointers;
    for (auto& text : arguments)
        argPointers.push_back(&text[0]);
    argPointers.push_back(nullptr);
    for (auto& text : environment)
        envPointers.push_back(&text[0]);
    envPointers.push_back(nullptr);

    int input[2], output[2], error[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0)
        return result;

    const double start = Now();
    const pid_t child = fork();
    if (child == 0) {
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
        for (int s = 1; s < NSIG; ++s)
            signal(s, SIG_DFL);
        if (options.ignoreFileSizeSignal)
            signal(SIGXFSZ, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argPointers[0], argPointers.data(), envPointers.data());
        _exit(127);
    }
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

    // Standard input stays open and silent, as a terminal nobody types on.
    const std::vector<ChildAction>& actions = options.actions;
    std::vector<double> outputSeen(actions.size(), -1);
    result.actionTimes.assign(actions.size(), -1);
    bool killed = false;
    while (outputRead >= 0 || errorRead >= 0) {
        const double now = Now();
        double wait = start + options.timeoutSeconds - now;
        if (wait <= 0 && !killed) {
            kill(child, SIGKILL);
            killed = true;
            result.timedOut = true;
        }
        for (size_t i = 0; i < actions.size(); ++i) {
            if (result.actionTimes[i] >= 0)
                continue;
            if (outputSeen[i] < 0 && result.out.find(actions[i].afterOutput) != std::string::npos)
                outputSeen[i] = now;
            if (outputSeen[i] < 0)
                continue;
            const double due = outputSeen[i] + actions[i].delay;
            if (due > now) {
                wait = std::min(wait, due - now);
                continue;
            }
            if (actions[i].signal != 0)
                kill(child, actions[i].signal);
            else if (actions[i].run)
                actions[i].run();
            result.actionTimes[i] = Now() - start;
        }
        struct pollfd fds[2] = {{outputRead, POLLIN, 0}, {errorRead, POLLIN, 0}};
        const int timeoutMs = killed ? 1000 : int(std::max(0.0, std::min(wait, 0.05)) * 1000) + 1;
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
            break;
        char chunk[65536];
        for (int i = 0; i < 2; ++i) {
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
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    return result;
}
